#ifndef QEL_TESTS_UPS_PROTOCOL_FAKE_UPS_HPP
#define QEL_TESTS_UPS_PROTOCOL_FAKE_UPS_HPP

// A UPS at the other end of a pseudo-terminal: the engine under test opens
// the slave as its serial port; the test reads what the engine writes from
// the master (each frame with the time it arrived) and writes frames back.

#include "qel/ups/protocol/bytes.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace QEL {
namespace Tests {

using UPS::Protocol::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- Payloads the UPS sends, built by hand after the packet layouts ----

// Generation-20 response (14 bytes). Offsets 6-11 are the voltage limits
// (subtensao_120v, sobretensao_120v, subtensao_220v, sobretensao_220v,
// tensao_nominal_120v, tensao_nominal_220v); 13 the charger current in
// units of 0.03 A.
struct Resposta20 {
    std::uint8_t modelo = 7;
    std::uint8_t subtensao_120v = 96;
    std::uint8_t sobretensao_120v = 140;
    std::uint8_t subtensao_220v = 180;
    std::uint8_t sobretensao_220v = 250;
    std::uint8_t tensao_nominal_120v = 115;
    std::uint8_t tensao_nominal_220v = 220;
    std::uint8_t corrente_carregador = 50; // 1.5 A

    Bytes payload() const
    {
        return {0x53, modelo, 1, 2, 0, 2,
                subtensao_120v, sobretensao_120v, subtensao_220v, sobretensao_220v,
                tensao_nominal_120v, tensao_nominal_220v, 0x3B, corrente_carregador};
    }
};

// Generation-10 response (6 bytes).
inline Bytes resposta10() { return {0x53, 3, 0, 0, 2, 0x0F}; }

// Generation-20 data packet (17 bytes); flags bit 0 is the inverter.
inline Bytes dados20(bool modo_inversor, std::uint8_t carga = 50)
{
    return {0x44, 0xDC, 0x00, 136, carga, 0xBE, 0x00, 0xF0, 0x00, 0xDC, 0x00, 30, 0x20,
            static_cast<std::uint8_t>(0x30 | (modo_inversor ? 1 : 0)), 0, 0, 0};
}

// Generation-10 data packet (9 bytes).
inline Bytes dados10(bool modo_inversor)
{
    return {0x44, 0x7B, 0x88, 0x32, 0x6E, 0x82, 0x7F, 0x00,
            static_cast<std::uint8_t>(0x30 | (modo_inversor ? 1 : 0))};
}

// What the engine sends to identify the UPS.
inline Bytes probe20() { return {0x53, 0x03, 0x00, 0x00, 0x00}; }
inline Bytes probe10() { return {0x01}; }

inline Bytes frame(const Bytes& payload) { return UPS::Protocol::SerialPacketMarshaller::marshall(payload); }

// ---- The line ----

struct ReceivedFrame {
    Clock::time_point at;
    Bytes payload;
    Bytes bytes; // the whole frame
};

class FakeUps {
public:
    // Answers a frame the engine wrote; runs on the reader thread.
    using Responder = std::function<void(FakeUps& ups, const Bytes& payload)>;

    FakeUps()
    {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
        slave_path_ = name;
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The slave stays open here too: without any opener the master reads
        // as hung up, and the engine may close and reopen its side.
        reader_ = std::thread([this] { read_loop(); });
    }

    ~FakeUps() { vanish(); }
    FakeUps(const FakeUps&) = delete;
    FakeUps& operator=(const FakeUps&) = delete;

    const std::string& slave_path() const { return slave_path_; }

    void set_responder(Responder responder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responder_ = std::move(responder);
    }

    // Answers every identification request of `generation` (10 or 20) with
    // `resposta`; other frames are only recorded.
    void answer_probes(int generation, Bytes resposta)
    {
        set_responder([generation, resposta](FakeUps& ups, const Bytes& payload) {
            if (payload == (generation == 20 ? probe20() : probe10()))
                ups.reply(resposta);
        });
    }

    void send(const Bytes& payload) { send_raw(frame(payload)); }

    // An answer as a real UPS gives it: a request and its answer take tens
    // of milliseconds to cross a 2400-baud line. A pty has no such delay;
    // the engine, which starts listening for a confirmation right after its
    // write, counts on it.
    void reply(const Bytes& payload)
    {
        std::this_thread::sleep_for(50ms);
        send(payload);
    }

    void send_raw(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        if (master_ < 0)
            return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EAGAIN) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "write to pty master");
            done += static_cast<std::size_t>(n);
        }
    }

    std::vector<ReceivedFrame> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    std::vector<Bytes> payloads() const
    {
        std::vector<Bytes> out;
        for (const auto& f : frames())
            out.push_back(f.payload);
        return out;
    }

    std::size_t count(const Bytes& payload) const
    {
        std::size_t n = 0;
        for (const auto& f : frames())
            n += f.payload == payload;
        return n;
    }

    // Waits until at least n frames have arrived in total.
    bool wait_frames(std::size_t n, Clock::duration timeout) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
    }

    // Waits until at least n frames carrying `payload` have arrived.
    bool wait_payload(const Bytes& payload, std::size_t n, Clock::duration timeout) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] {
            std::size_t c = 0;
            for (const auto& f : frames_)
                c += f.payload == payload;
            return c >= n;
        });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }

    // The line goes away as when the simulator exits: both ends close and
    // the slave's device node disappears.
    void vanish()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        std::lock_guard<std::mutex> lock(write_mutex_);
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }

private:
    void read_loop()
    {
        UPS::Protocol::SerialPacketUnmarshaller unmarshaller;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (!unmarshaller.process(buf[i]))
                    continue;
                const std::uint8_t* f = unmarshaller.buffer();
                Bytes bytes(f, f + unmarshaller.count());
                Bytes payload(f + 2, f + unmarshaller.count() - 2);
                unmarshaller.reset();
                Responder responder;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    frames_.push_back({now, payload, bytes});
                    responder = responder_;
                }
                arrived_.notify_all();
                if (responder)
                    responder(*this, payload);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::atomic<bool> stop_{false};
    std::mutex write_mutex_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedFrame> frames_;
    Responder responder_;
    std::thread reader_;
};

// A symbolic link the test points at a line, at nothing, or at another file,
// as the simulator does with its pty. Replaced atomically.
inline void point_link(const std::string& link, const std::string& target)
{
    const std::string tmp = link + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "symlink " + link);
}

// Polls a condition set by another thread.
template <class Predicate>
bool eventually(Predicate predicate, Clock::duration timeout = 5s)
{
    const auto deadline = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// CPU time the whole process used so far.
inline std::chrono::duration<double> process_cpu_time()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::duration<double>(ts.tv_sec + ts.tv_nsec / 1e9);
}

} // namespace Tests
} // namespace QEL

#endif
