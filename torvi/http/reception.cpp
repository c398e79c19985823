/*
 * Runs Reception on one thread around an epoll set that holds a wake eventfd, the listening socket
 * and every waiting connection. run() sleeps until an event or the earliest time in `deadlines`.
 * accept_all adds connections, and readable peeks at their bytes through RequestHead::examine;
 * once head and body are buffered, hand_over removes the connection and passes it to `deliver`.
 * Refusals go through answer and throw_away, and expire turns passed deadlines into 408s or final
 * closes. Only this thread touches `connections` and `deadlines`; `delivered` is shared with the
 * workers through closed().
 */
#include "torvi/http/reception.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "torvi/http/limits.hpp"
#include "torvi/http/request_head.hpp"
#include "torvi/texto.hpp"

namespace Torvi { namespace HTTP {

namespace {

using Clock = Reception::Clock;

// After a refusal the connection stays a little while, its input read and
// thrown away, so that closing it does not reset the answer away before
// the client has read it (a close with unread input sends a reset).
constexpr auto linger_time = std::chrono::seconds(2);
// After a refusal, discarding more than this many bytes ends the linger early, so a client that
// keeps sending cannot hold the connection for all of linger_time.
constexpr std::size_t linger_bytes = 1024 * 1024;
// How long accepting pauses when descriptors or Limits::max_open run out.
constexpr auto accept_pause = std::chrono::milliseconds(50);

// Reason phrases for what answer() sends: 408 comes from expire, the rest from RequestHead
// refusals.
const char* reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

// The listener is made non-blocking so accept_all's loop ends at EAGAIN, and a handed-over socket
// is made blocking for the worker's parser. A failed F_GETFL leaves the flags as they were.
void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void report(const std::string& what) { Torvi::Diagnostico() << "Reception::run(): " << what; }

} // namespace

// Each key of `connections` has exactly one entry in `deadlines`, reached through
// Connection::deadline. add, forget and answer keep the two in step, and expire's connections.at()
// relies on it.
struct Reception::Impl {
    struct Connection {
        // An iterator into a multimap, since several connections may share a time point; it lets
        // the entry be erased without a search.
        std::multimap<Clock::time_point, int>::iterator deadline;
        RequestHead head;            // complete once the head has been seen whole
        bool continue_sent = false;
        bool closing = false;        // answered; input is being thrown away
        std::size_t discarded = 0;
    };

    Impl(int listening_socket, Delivery deliver_to, std::size_t max_body, std::chrono::milliseconds deadline)
        : listener(listening_socket), deliver(std::move(deliver_to)), max_body_bytes(max_body),
          request_deadline(deadline) {}

    const int listener;
    const Delivery deliver;
    const std::size_t max_body_bytes;
    const std::chrono::milliseconds request_deadline;
    int epoll = -1;
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Counts handed-over connections not yet reported closed. It is atomic because workers lower
    // it through closed() while open() reads it here.
    std::atomic<std::size_t> delivered{0};
    bool started = false;
    bool listening = false;
    Clock::time_point resume_at;
    std::unordered_map<int, Connection> connections;
    std::multimap<Clock::time_point, int> deadlines;
    // This is as large as examine ever scans, so a head that does not fit is refused with 414 or
    // 431 rather than waited for.
    std::vector<char> buffer = std::vector<char>(Limits::max_head_bytes);

    // Counts against Limits::max_open: connections still waiting here plus those a worker holds.
    std::size_t open() const { return connections.size() + delivered.load(); }

    void run() {
        epoll_event events[64];
        while (!stopping) {
            try {
                const int n = ::epoll_wait(epoll, events, 64, timeout_ms());
                if (n < 0 && errno != EINTR) {
                    report(std::string("epoll_wait: ") + std::strerror(errno));
                    std::this_thread::sleep_for(accept_pause);
                }
                for (int i = 0; i < n; ++i) {
                    const int fd = events[i].data.fd;
                    // The eventfd only breaks the wait so that `stopping` is seen. It is drained
                    // so it stops being readable.
                    if (fd == wake) {
                        eventfd_t ignored;
                        ::eventfd_read(wake, &ignored);
                    } else if (fd == listener) {
                        accept_all();
                    } else {
                        readable(fd, events[i].events);
                    }
                }
                // Runs after every wake-up, including a timeout with no events.
                expire();
                if (!listening && Clock::now() >= resume_at) listen();
            } catch (const std::exception& e) {
                report(e.what());
            }
        }
    }

    // Rounding up keeps the wake-up from coming early: with 1.2 ms left the wait is 2 ms, where 1
    // ms would wake before the deadline for nothing. A time already past gives 0, and nothing
    // timed gives -1, which waits forever.
    int timeout_ms() const {
        Clock::time_point next = Clock::time_point::max();
        if (!deadlines.empty()) next = deadlines.begin()->first;
        if (!listening && resume_at < next) next = resume_at;
        if (next == Clock::time_point::max()) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return wait < 0 ? 0 : static_cast<int>(wait);
    }

    // Unlike the connections, the listener is level-triggered. If registering it fails, pause
    // schedules another try.
    void listen() {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener;
        listening = ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) == 0;
        if (!listening) pause();
    }

    // With the listener out of the set, new connections stay in the kernel's listen queue instead
    // of waking the loop.
    void pause() {
        if (listening) ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
        listening = false;
        resume_at = Clock::now() + accept_pause;
    }

    void accept_all() {
        for (;;) {
            // When max_open is reached and nothing is waiting, every connection is with a worker
            // and none can be dropped, so accepting pauses. For example, 800 delivered and none
            // waiting pauses; 790 delivered and 10 waiting goes on, and drop_oldest makes room.
            if (open() >= Limits::max_open && connections.empty()) {
                pause();
                return;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // EAGAIN means the queue is empty for now. Any other error pauses accepting.
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors or memory: the listener would stay
                    // readable and spin this loop, so it rests a moment.
                    if (errno != EMFILE && errno != ENFILE) report(std::string("accept: ") + std::strerror(errno));
                    pause();
                }
                return;
            }
            // The newcomer takes the place of whoever has waited longest.
            if (connections.size() >= Limits::max_waiting || open() >= Limits::max_open) drop_oldest();
            add(fd);
            // Events 0 means no hangup is known, so a request already buffered is examined at
            // once.
            readable(fd, 0);
        }
    }

    // The socket is edge-triggered, so each event must be followed through to EAGAIN or to a
    // decision. A descriptor that epoll refuses is closed and never tracked.
    void add(int fd) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = fd;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            return;
        }
        Connection& c = connections[fd];
        c.deadline = deadlines.emplace(Clock::now() + request_deadline, fd);
    }

    // Stops tracking the descriptor without closing it; hand_over uses this because its callee
    // then owns the descriptor.
    void forget(int fd) {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        deadlines.erase(it->second.deadline);
        connections.erase(it);
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    }

    void drop(int fd) {
        forget(fd);
        ::close(fd);
    }

    void drop_oldest() {
        if (!deadlines.empty()) drop(deadlines.begin()->second);
    }

    void readable(int fd, std::uint32_t events) {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        Connection& c = it->second;
        if (c.closing) {
            throw_away(fd, c);
            return;
        }
        const bool hung_up = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        if (!c.head.complete()) {
            // Peeked, not read: the worker's HTTP parser reads the request
            // from the socket itself once it is whole.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // A result of 0 means the client closed before sending anything; a negative result is
            // a socket error.
            if (n <= 0) {
                drop(fd);
                return;
            }
            // Nothing was consumed, so every call examines the bytes from the start of the
            // connection.
            const RequestHead head = RequestHead::examine(buffer.data(), static_cast<std::size_t>(n), max_body_bytes);
            if (head.refused()) {
                answer(fd, c, head.status);
                return;
            }
            if (!head.complete()) {
                // An unfinished head from a client that has stopped sending can never complete.
                if (hung_up) drop(fd);
                return;
            }
            c.head = head;
            // The acceptance deadline goes with it, so the worker gets only what is left of the
            // time.
            if (head.body_size > Limits::collected_body_bytes) {
                // More than the receive buffer is sized for: the worker
                // reads it (and asks for it, if the client waits for 100)
                // by the deadline.
                hand_over(fd, c.deadline->first);
                return;
            }
        }
        // FIONREAD counts the head too, since the head was only peeked.
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0) {
            drop(fd);
            return;
        }
        // For example, head_size 200 and Content-Length 1000 are handed over once 1200 bytes are
        // buffered. max() tells the callee it has nothing left to wait for.
        if (static_cast<std::size_t>(available) >= c.head.head_size + c.head.body_size) {
            hand_over(fd, Clock::time_point::max());
            return;
        }
        if (hung_up) {
            drop(fd);
            return;
        }
        if (c.head.expect_continue && !c.continue_sent) {
            // The client waits for this before it sends the body it announced.
            static const char text[] = "HTTP/1.1 100 Continue\r\n\r\n";
            ::send(fd, text, sizeof text - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            c.continue_sent = true;
        }
    }

    // A refusal: the answer, the end of our side, then a linger.
    void answer(int fd, Connection& c, int status) {
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                                 "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        // From now on readable() only drains, and the next deadline closes the connection instead
        // of answering again.
        c.closing = true;
        deadlines.erase(c.deadline);
        // The request deadline gives way to the linger, so the connection closes linger_time from
        // now at the latest.
        c.deadline = deadlines.emplace(Clock::now() + linger_time, fd);
        throw_away(fd, c);
    }

    // Reads until EAGAIN, as edge triggering requires. A close by the client (0), an error, or
    // more than linger_bytes in all drops the connection.
    void throw_away(int fd, Connection& c) {
        char sink[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0 || (c.discarded += static_cast<std::size_t>(n)) > linger_bytes) {
                drop(fd);
                return;
            }
        }
    }

    // `deadline`: by when the worker must have the rest of the request;
    // none for a request that is whole already.
    void hand_over(int fd, Clock::time_point deadline) {
        // The descriptor leaves the epoll set and both maps first, so this thread never touches it
        // again once the callee owns it.
        forget(fd);
        set_blocking(fd, true);
        // The count is raised before the call, so a worker's closed() can never lower it first. A
        // throwing callee gets the descriptor closed and the count undone, and run reports the
        // exception.
        ++delivered;
        try {
            deliver(fd, deadline);
        } catch (...) {
            ::close(fd);
            --delivered;
            throw;
        }
    }

    // Each turn removes the front entry: drop erases it, and answer moves it linger_time ahead, so
    // the loop ends. A waiting connection gets its 408 and starts to linger; a lingering one is
    // closed.
    void expire() {
        const auto now = Clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            const int fd = deadlines.begin()->second;
            Connection& c = connections.at(fd);
            if (c.closing)
                drop(fd);
            else
                answer(fd, c, 408);
        }
    }
};

Reception::Reception(int listening_socket, Delivery deliver, std::size_t max_body_bytes,
                     std::chrono::milliseconds request_deadline)
    : impl_(std::make_unique<Impl>(listening_socket, std::move(deliver), max_body_bytes, request_deadline)) {}

Reception::~Reception() { stop(); }

void Reception::start() {
    Impl& r = *impl_;
    if (r.started) return;
    r.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    r.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (r.epoll < 0 || r.wake < 0) throw std::runtime_error(std::string("Reception: ") + std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = r.wake;
    ::epoll_ctl(r.epoll, EPOLL_CTL_ADD, r.wake, &event);
    set_blocking(r.listener, false);
    r.listen();
    r.started = true;
    // The thread holds Impl by reference; the destructor's stop() joins it before impl_ goes.
    r.thread = std::thread([&r] {
        try {
            r.run();
        } catch (...) {
            report("unknown exception");
        }
    });
}

void Reception::stop() {
    Impl& r = *impl_;
    if (!r.started || r.stopping) return;
    r.stopping = true;
    ::eventfd_write(r.wake, 1);
    if (r.thread.joinable()) r.thread.join();
    // After the join no other thread uses these maps. Waiting connections are closed; delivered
    // ones and the listener are left to their owners.
    for (auto& entry : r.connections) ::close(entry.first);
    r.connections.clear();
    r.deadlines.clear();
    ::close(r.epoll);
    ::close(r.wake);
}

void Reception::closed() { --impl_->delivered; }

}} // namespace Torvi::HTTP
