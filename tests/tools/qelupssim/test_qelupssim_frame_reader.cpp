/*
 * Tests how FrameReader splits a serial byte stream into frame and noise pieces, how payload_of
 * cuts a frame down to its payload, and how FrameLog lays out and flushes its lines.
 * read_in_chunks feeds one stream to a single reader in pieces of varying size and then calls
 * flush, so anything the reader still holds at the end is reported too. describe turns each piece
 * into tagged hex text, so whole results compare as string vectors. The FrameLog tests build a
 * fixed local time with mktime, so the expected text stays the same whatever the time zone.
 */
#include "tools/upssim/frame_log.hpp"
#include "tools/upssim/frame_reader.hpp"

#include "support/hex.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace QEL::UPSSim;
using qeltest::hex;
using qeltest::to_hex;
using QEL::UPS::Protocol::Bytes;

namespace {

// "F:" for frames, "N:" for noise.
std::vector<std::string> describe(const std::vector<Trecho>& trechos)
{
    std::vector<std::string> out;
    for (const Trecho& t : trechos)
        out.push_back((t.quadro ? "F:" : "N:") + to_hex(t.bytes));
    return out;
}

// Chunk sizes are taken from sizes in turn, wrapping round, and the last chunk is cut to what
// remains. sizes must not be empty, since the index is taken modulo its size.
std::vector<std::string> read_in_chunks(const Bytes& stream, const std::vector<std::size_t>& sizes)
{
    FrameReader reader;
    std::vector<Trecho> all;
    std::size_t pos = 0, i = 0;
    while (pos < stream.size()) {
        // Example: STREAM has 31 bytes, so sizes {5} gives six chunks of 5 and a last one of 1.
        const std::size_t n = std::min(sizes[i++ % sizes.size()], stream.size() - pos);
        for (Trecho& t : reader.feed(stream.data() + pos, n))
            all.push_back(std::move(t));
        pos += n;
    }
    // flush returns what the reader still holds, here the unfinished frame at the end of STREAM,
    // which comes out as noise.
    for (Trecho& t : reader.flush())
        all.push_back(std::move(t));
    return describe(all);
}

const Bytes STREAM = hex("00 12 FE "                      // noise
                         "FF 05 01 06 FE "                // frame
                         "FF 05 01 07 FE "                // bad checksum: noise
                         "FF 09 53 03 00 00 00 5F FE "    // frame
                         "FF 05 01 06 FE "                // frame right after
                         "AA FF 09 53");                  // noise, then an unfinished frame

// The piece with the bad checksum comes out whole as one noise piece. The two frames in a row stay
// two separate pieces.
const std::vector<std::string> EXPECTED = {
    "N:00 12 FE",
    "F:FF 05 01 06 FE",
    "N:FF 05 01 07 FE",
    "F:FF 09 53 03 00 00 00 5F FE",
    "F:FF 05 01 06 FE",
    "N:AA FF 09 53",
};

} // namespace

TEST(FrameReader, SeparatesFramesFromNoise)
{
    // One chunk that holds the whole stream.
    EXPECT_EQ(read_in_chunks(STREAM, {STREAM.size()}), EXPECTED);
}

TEST(FrameReader, ResultDoesNotDependOnChunking)
{
    // Chunk sizes both below and above the frame lengths, so chunk boundaries fall inside frames
    // and inside noise at different points.
    for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(read_in_chunks(STREAM, {size}), EXPECTED);
    }
    // The fixed seed gives the same random chunkings on every run. Each round cycles through 20
    // sizes from 1 to 9.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(1, 9);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> sizes(20);
        for (auto& s : sizes)
            s = pick(rng);
        EXPECT_EQ(read_in_chunks(STREAM, sizes), EXPECTED);
    }
}

TEST(FrameReader, LongNoiseIsCutWithoutLosingBytes)
{
    Bytes noise(1000, 0x11);
    Bytes stream = noise;
    const Bytes frame = hex("FF 05 01 06 FE");
    stream.insert(stream.end(), frame.begin(), frame.end());
    FrameReader reader;
    // A single feed with no flush. The frame at the end is complete, so it is returned without
    // flushing.
    const auto out = reader.feed(stream.data(), stream.size());
    std::size_t noise_bytes = 0;
    // Every piece but the last must be noise no longer than MAX_NOISE, and together those pieces
    // must hold all 1000 bytes, so cutting long noise loses nothing.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        EXPECT_FALSE(out[i].quadro);
        EXPECT_LE(out[i].bytes.size(), FrameReader::MAX_NOISE);
        noise_bytes += out[i].bytes.size();
    }
    EXPECT_EQ(noise_bytes, 1000u);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().quadro);
    EXPECT_EQ(out.back().bytes, frame);
}

TEST(FrameReader, PayloadOfAFrame)
{
    // payload_of drops two bytes at each end: nine bytes give five, and a four-byte frame gives an
    // empty payload.
    EXPECT_EQ(to_hex(payload_of(hex("FF 09 53 03 00 00 00 5F FE"))), "53 03 00 00 00");
    EXPECT_EQ(to_hex(payload_of(hex("FF 04 04 FE"))), "");
}

namespace {

// 2025-06-01 12:34:56.078, local time.
std::chrono::system_clock::time_point hora_fixa()
{
    // tm_year counts from 1900 and tm_mon from 0. tm_isdst of -1 lets mktime decide whether
    // daylight saving applies.
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_min = 34;
    tm.tm_sec = 56;
    tm.tm_isdst = -1;
    // mktime reads the fields as local time. The 78 ms added afterwards give the ".078" in the
    // formatted text.
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(78);
}

} // namespace

TEST(FrameLog, LineHasLocalTimeTagAndHexBytes)
{
    const auto when = hora_fixa();
    // With a null tag only the time and the hex appear; a tag goes between them.
    EXPECT_EQ(FrameLog::format(when, hex("FF 05 01 06 FE"), nullptr), "2025-06-01T12:34:56.078 FF 05 01 06 FE");
    EXPECT_EQ(FrameLog::format(when, hex("00 9A"), "lixo"), "2025-06-01T12:34:56.078 lixo 00 9A");
}

// A frame written to the line is logged with the time its write began, which
// the simulator takes before the write; other lines with the present time.
TEST(FrameLog, WritesTheGivenTimeOrThePresentOne)
{
    const auto when = hora_fixa();
    qeltest::TempDir dir;
    FrameLog log;
    log.open(dir.file("tx.log"));
    log.write(when, hex("FF 05 01 06 FE"));
    // antes and depois bracket the write that takes the present time, so its logged time must fall
    // between them.
    const auto antes = std::chrono::system_clock::now();
    log.write(hex("00 9A"), "lixo");
    const auto depois = std::chrono::system_clock::now();

    // Flushed per line: both are in the file while it is still open.
    const std::string texto = qeltest::read_file(dir.file("tx.log"));
    ASSERT_EQ(std::count(texto.begin(), texto.end(), '\n'), 2) << texto;
    const std::string primeira = texto.substr(0, texto.find('\n'));
    // The second line starts after the first newline and ends before the final one, which is why
    // one more byte is subtracted.
    const std::string segunda = texto.substr(primeira.size() + 1, texto.size() - primeira.size() - 2);
    EXPECT_EQ(primeira, "2025-06-01T12:34:56.078 FF 05 01 06 FE");
    // Same layout on both sides, so the text compares as the time does.
    EXPECT_GE(segunda, FrameLog::format(antes, hex("00 9A"), "lixo"));
    EXPECT_LE(segunda, FrameLog::format(depois, hex("00 9A"), "lixo"));
}
