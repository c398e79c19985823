/*
 * Plays a UPS at the far end of a pseudo-terminal: the engine under test opens `slave_path_`, and
 * this side reads and writes the master. A reader thread decodes each frame arriving on the
 * master, stores it in `frames_` with its arrival time, wakes the waiters, and hands the payload
 * to the current responder. `mutex_` guards the frames, the responder and the error.
 * `write_mutex_` serialises writes to the master and its closing by `vanish`, which stops the
 * thread before any descriptor is closed.
 */
#include "support/pty_ups.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"
#include "tools/upssim/pty.hpp"
#include "tools/upssim/ups_model.hpp"

namespace qeltest {

using namespace std::chrono_literals;

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

PtyUps::PtyUps()
{
    // The slave end stays open here too, and `wait_line_empty` asks it how many bytes are still
    // queued.
    const QEL::UPSSim::PtyMaster pty = QEL::UPSSim::open_pty(QEL::UPSSim::Escravo::Aberto);
    master_ = pty.fd;
    slave_ = pty.slave_fd;
    slave_path_ = pty.slave_path;
    // The destructor does not run when a constructor throws, so the pty descriptors must be closed
    // here.
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(slave_);
        ::close(master_);
        throw std::system_error(e, std::generic_category(), "pipe");
    }
    // The thread starts last, once every descriptor it polls is in place.
    reader_ = std::thread([this] { read_loop(); });
}

PtyUps::~PtyUps() { vanish(); }

void PtyUps::set_responder(Responder responder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void PtyUps::answer_probes(int geracao, Bytes resposta)
{
    // The engine's identification probes for `geracao` get `resposta`. Every other command,
    // including probes of another generation, goes unanswered.
    set_responder([geracao, resposta](PtyUps& ups, const Bytes& payload) {
        const QEL::UPSSim::ComandoRecebido c = QEL::UPSSim::decodificar_comando(payload);
        if (c.tipo == QEL::UPSSim::TipoRecebido::Identificacao && c.geracao == geracao)
            ups.reply(resposta);
    });
}

Clock::time_point PtyUps::send(const Bytes& payload)
{
    return send_frame(QEL::UPS::Protocol::SerialPacketMarshaller::marshall(payload));
}

Clock::time_point PtyUps::send_frame(const Bytes& frame, bool whole)
{
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (master_ < 0)
        return Clock::now(); // the line is gone: nobody hears it
    // With `whole` false, all but the last byte are written, and the last follows only after the
    // engine has read them, so the frame reaches it in two parts. A frame under two bytes cannot
    // be split.
    if (whole || frame.size() < 2) {
        write_all(frame.data(), frame.size());
        return Clock::now();
    }
    write_all(frame.data(), frame.size() - 1);
    wait_line_empty();
    write_all(frame.data() + frame.size() - 1, 1);
    return Clock::now();
}

void PtyUps::reply(const Bytes& payload)
{
    // This runs on the reader thread when called from a responder, so the pause also holds back
    // the reading of the next bytes.
    std::this_thread::sleep_for(50ms);
    send(payload);
}

// Unframed bytes, written as given, for input the marshaller would never produce.
void PtyUps::send_raw(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (master_ >= 0)
        write_all(bytes.data(), bytes.size());
}

void PtyUps::write_all(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(master_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the master does not block. Waiting up to 10 ms for room, then retrying,
        // turns it into a blocking write.
        if (n < 0 && errno == EAGAIN) {
            // The slave's input queue is full: the engine is not reading.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        if (n < 0)
            fail("write to the pty master");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Bytes written into the master reach the slave's input queue through the
// kernel's deferred work, so the queue is read only after a pause shorter
// than one byte time at 2400 baud.
void PtyUps::wait_line_empty()
{
    const auto deadline = Clock::now() + 2s;
    std::this_thread::sleep_for(1ms);
    for (;;) {
        int pending = 0;
        if (::ioctl(slave_, FIONREAD, &pending) != 0)
            fail("FIONREAD on the pty slave");
        if (pending == 0)
            return;
        // Throws when the engine leaves the first part of a split frame unread for two seconds.
        if (Clock::now() > deadline)
            throw std::runtime_error("the engine did not read the frame's first bytes within 2 s");
        std::this_thread::sleep_for(50us);
    }
}

std::vector<ReceivedFrame> PtyUps::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<Bytes> PtyUps::payloads() const
{
    std::vector<Bytes> out;
    for (const auto& f : frames())
        out.push_back(f.payload);
    return out;
}

std::size_t PtyUps::count(const Bytes& payload) const
{
    std::size_t n = 0;
    for (const auto& f : frames())
        n += f.payload == payload;
    return n;
}

bool PtyUps::wait_frames(std::size_t n, Clock::duration timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts every frame received since the last `clear`, not only new ones.
    return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

bool PtyUps::wait_payload(const Bytes& payload, std::size_t n, Clock::duration timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
        std::size_t c = 0;
        for (const auto& f : frames_)
            c += f.payload == payload;
        return c >= n;
    });
}

void PtyUps::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

std::string PtyUps::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// The byte in the stop pipe wakes the reader's poll. The join comes before the close, so the
// thread never polls a closed descriptor. The descriptors are set to -1, so a second call (the
// destructor's) closes nothing again, and later sends write nothing.
void PtyUps::vanish()
{
    if (reader_.joinable()) {
        const char stop = 0;
        ssize_t ignored = ::write(stop_pipe_[1], &stop, 1);
        (void)ignored;
        reader_.join();
    }
    std::lock_guard<std::mutex> lock(write_mutex_);
    for (int* fd : {&slave_, &master_, &stop_pipe_[0], &stop_pipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PtyUps::read_loop()
{
    QEL::UPS::Protocol::SerialPacketUnmarshaller unmarshaller;
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop request wins even when bytes are waiting on the master.
        if (p[1].revents != 0)
            return;
        std::uint8_t buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // On a failed or empty read, the loop pauses 5 ms instead of spinning.
        if (n <= 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // One timestamp per read, so frames decoded from the same chunk share an arrival time.
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            if (!unmarshaller.process(buf[i]))
                continue;
            const std::uint8_t* f = unmarshaller.buffer();
            Bytes bytes(f, f + unmarshaller.count());
            // The payload leaves out two bytes at each end of the decoded buffer. A frame of count
            // 7 gives the three bytes at offsets 2 to 4.
            Bytes payload(f + 2, f + unmarshaller.count() - 2);
            unmarshaller.reset();
            Responder responder;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back({now, payload, bytes});
                // The responder is copied under the lock and called after releasing it. It can
                // then call `reply`, `frames` or `set_responder` without deadlocking on `mutex_`.
                responder = responder_;
            }
            arrived_.notify_all();
            if (!responder)
                continue;
            try {
                responder(*this, payload);
            } catch (const std::exception& e) {
                // The engine then waits in vain for its answer, and the
                // caller sees why here.
                std::lock_guard<std::mutex> lock(mutex_);
                // The reader thread ends here. Later frames are neither stored nor answered.
                error_ = std::string("PtyUps responder: ") + e.what();
                return;
            }
        }
    }
}

} // namespace qeltest
