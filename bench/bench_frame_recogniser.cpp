// Frame recogniser throughput: bytes per second through the state machine,
// on a stream of generation-20 data frames with some noise between them.
#include <benchmark/benchmark.h>

#include <random>

#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

namespace {

using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::SerialPacketMarshaller;
using QEL::UPS::Protocol::SerialPacketUnmarshaller;

// Builds the input stream by marshalling `frames` payloads back to back; a `noise_every` of 0 adds
// no noise, and 4 appends seven random bytes after frames 0, 4, 8 and so on.
Bytes make_stream(std::size_t frames, std::size_t noise_every) {
    // A fixed seed gives the same noise bytes on every run.
    std::mt19937 rng(42);
    Bytes stream;
    for (std::size_t i = 0; i < frames; ++i) {
        Bytes payload = {0x44, 0xDC, 0x00, 0x88, 0x1E, 0xD2, 0x00, 0xE6, 0x00, 0xDC, 0x00, 0x23, 0x1E, 0x30, 0, 0, 0};
        // The second byte cycles through 16 values, so frame 17 carries 0xD1.
        payload[1] = static_cast<std::uint8_t>(0xD0 + i % 16);
        Bytes frame = SerialPacketMarshaller::marshall(payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
        if (noise_every && i % noise_every == 0)
            for (int n = 0; n < 7; ++n) stream.push_back(static_cast<std::uint8_t>(rng() & 0x7F));
    }
    return stream;
}

void BM_RecogniseFrames(benchmark::State& state) {
    // The stream is built once, outside the timed loop.
    const Bytes stream = make_stream(4096, static_cast<std::size_t>(state.range(0)));
    SerialPacketUnmarshaller u;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::uint8_t b : stream) {
            if (u.process(b)) {
                ++frames;
                // Clears the recogniser after each complete frame, before the next byte is fed.
                u.reset();
            }
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // `frames` counts across all iterations; kIsRate divides it by the elapsed time, giving frames
    // per second.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecogniseFrames)->Arg(0)->Arg(4);

} // namespace

BENCHMARK_MAIN();
