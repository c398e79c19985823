#pragma once
// A UPS played by a test or a benchmark itself on the master side of a
// pseudo-terminal: the engine under test opens the slave as its serial port;
// a thread of this object reads what the engine writes (each frame with the
// time it arrived) and may answer it; the caller writes frames back.
//
// The line, the frame encoding and the device are those of the simulator
// (tools/upssim); qelupssim plays the same device from a scenario in a
// process of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/ups/protocol/bytes.hpp"

namespace qeltest {

using QEL::UPS::Protocol::Bytes;
using Clock = std::chrono::steady_clock;

struct ReceivedFrame {
    Clock::time_point at;
    Bytes payload;
    Bytes bytes; // the whole frame
};

class PtyUps {
public:
    // Answers a frame the engine wrote; runs on the reader thread.
    using Responder = std::function<void(PtyUps& ups, const Bytes& payload)>;

    // Opens the pseudo-terminal and starts reading. Throws std::system_error.
    // The slave stays open here too: without any opener the master reads as
    // hung up, and the engine may close and reopen its side.
    PtyUps();
    ~PtyUps();
    PtyUps(const PtyUps&) = delete;
    PtyUps& operator=(const PtyUps&) = delete;

    const std::string& slave_path() const { return slave_path_; }

    void set_responder(Responder responder);
    // Answers every identification request of `geracao` (10 or 20) with the
    // payload `resposta`, as reply() does; other frames are only recorded.
    void answer_probes(int geracao, Bytes resposta);

    // Frames `payload` and writes it in one go; the time the write returned.
    Clock::time_point send(const Bytes& payload);
    // Writes a whole frame. Unless `whole`, its last byte goes alone once the
    // engine has taken the others from the line, as on a real line where
    // bytes arrive 4.2 ms apart; the time the write of the last byte returned.
    Clock::time_point send_frame(const Bytes& frame, bool whole = true);
    // An answer as a real UPS gives it: a request and its answer take tens
    // of milliseconds to cross a 2400-baud line. A pty has no such delay;
    // the engine, which starts listening for a confirmation right after its
    // write, counts on it.
    void reply(const Bytes& payload);
    // Bytes as they are, frame or not.
    void send_raw(const Bytes& bytes);

    std::vector<ReceivedFrame> frames() const;
    std::vector<Bytes> payloads() const;
    std::size_t count(const Bytes& payload) const;
    // Waits until at least n frames have arrived in total.
    bool wait_frames(std::size_t n, Clock::duration timeout) const;
    // Waits until at least n frames carrying `payload` have arrived.
    bool wait_payload(const Bytes& payload, std::size_t n, Clock::duration timeout) const;
    void clear();

    // The line goes away as when the simulator exits: both ends close and
    // the slave's device node disappears. Safe to call twice.
    void vanish();

    // Why the reader thread stopped early (a responder threw), or empty.
    std::string error() const;

private:
    void read_loop();
    void write_all(const std::uint8_t* data, std::size_t size);
    void wait_line_empty();

    int master_ = -1;
    int slave_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string slave_path_;
    std::mutex write_mutex_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedFrame> frames_;
    Responder responder_;
    std::string error_;
    std::thread reader_;
};

} // namespace qeltest
