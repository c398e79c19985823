#ifndef QEL_BENCH_PTY_UPS_FANOUT_HPP
#define QEL_BENCH_PTY_UPS_FANOUT_HPP

// A generation-20 UPS played on the master side of a pseudo-terminal, for
// benchmarks that measure from the last byte of a frame: the server side
// opens the slave as its serial port.

#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace QEL {
namespace Bench {

using Clock = std::chrono::steady_clock;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::SerialPacketMarshaller;
using namespace std::chrono_literals;

// A failed precondition of the measurement: reported once, and the program
// ends with status 1 after its objects are torn down.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- The UPS on the pty master ----------------------------------------------

// Generation-20 response: model 7, board 1, firmware 2, 2 batteries, the
// voltage limits, flags 0x3B, charger current 50 x 0.03 A.
inline const Bytes resposta20 = {'S', 7, 1, 2, 0, 2, 96, 140, 180, 250, 115, 220, 0x3B, 50};

// Generation-20 data frame: input `tensao` V, 13.6 V battery, 50 % load,
// 30 degrees; flags: nominal 220/220, charger on, bit 2 mains failure and
// bit 1 low battery.
inline Bytes dados20(bool rede_em_falha, std::uint8_t tensao, bool bateria_baixa = false)
{
    const std::uint8_t flags = static_cast<std::uint8_t>(0xB0 | (rede_em_falha ? 0x04 : 0x00) |
                                                         (bateria_baixa ? 0x02 : 0x00));
    return SerialPacketMarshaller::marshall(
        Bytes{'D', tensao, 0, 136, 50, 214, 0, 226, 0, 120, 0, 30, 20, flags, 0, 0, 0});
}

class PtyUps {
public:
    PtyUps()
    {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw SetupError(std::string("openpty: ") + std::strerror(errno));
        slave_path_ = name;
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        // Our own slave descriptor stays open: without any opener the master
        // reads as hung up; and it lets us see what the engine has not read.
        reader_ = std::thread([this] { read_loop(); });
    }

    ~PtyUps()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        ::close(slave_);
        ::close(master_);
    }

    PtyUps(const PtyUps&) = delete;
    PtyUps& operator=(const PtyUps&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int identification_requests() const { return requests_; }

    // Writes the frame and returns the time the write of its last byte
    // returned. Unless `whole`, the last byte goes alone once the engine has
    // taken the others from the line.
    Clock::time_point send(const Bytes& frame, bool whole)
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        if (whole) {
            write_all(frame.data(), frame.size());
            return Clock::now();
        }
        write_all(frame.data(), frame.size() - 1);
        wait_line_empty();
        write_all(frame.data() + frame.size() - 1, 1);
        return Clock::now();
    }

private:
    void write_all(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(master_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw SetupError(std::string("write to the pty master: ") + std::strerror(errno));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Bytes written into the master reach the slave's input queue through
    // the kernel's deferred work, so the queue is read only after a pause
    // shorter than one byte time at 2400 baud.
    void wait_line_empty()
    {
        const auto deadline = Clock::now() + 2s;
        std::this_thread::sleep_for(1ms);
        for (;;) {
            int pending = 0;
            if (::ioctl(slave_, FIONREAD, &pending) != 0)
                throw SetupError(std::string("FIONREAD on the pty slave: ") + std::strerror(errno));
            if (pending == 0)
                return;
            if (Clock::now() > deadline)
                throw SetupError("the engine did not read the frame's first bytes within 2 s");
            std::this_thread::sleep_for(50us);
        }
    }

    // Drains what the engine writes and answers its generation-20
    // identification request.
    void read_loop()
    {
        const Bytes request =
            QEL::UPS::Protocol::CommandFactory20::instance_.get_comando(QEL::UPS::Types::INICIAR_COMUNICACAO);
        QEL::UPS::Protocol::SerialPacketUnmarshaller unmarshaller;
        try {
            read_frames(request, unmarshaller);
        } catch (const std::exception&) {
            // The engine then waits in vain for its answer, and the main
            // thread reports that the device was not identified.
        }
    }

    void read_frames(const Bytes& request, QEL::UPS::Protocol::SerialPacketUnmarshaller& unmarshaller)
    {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (!unmarshaller.process(buf[i]))
                    continue;
                const std::uint8_t* f = unmarshaller.buffer();
                const Bytes payload(f + 2, f + unmarshaller.count() - 2);
                unmarshaller.reset();
                if (payload == request) {
                    ++requests_;
                    const Bytes frame = SerialPacketMarshaller::marshall(resposta20);
                    std::lock_guard<std::mutex> lock(write_mutex_);
                    write_all(frame.data(), frame.size());
                }
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::mutex write_mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread reader_;
};

} // namespace Bench
} // namespace QEL

#endif
