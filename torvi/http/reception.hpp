#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace Torvi { namespace HTTP {

// The front of the HTTP server. It accepts connections on a listening
// socket and keeps each one, without a thread, until its whole request
// (head and body) is in the socket's receive buffer; only then is the
// connection handed on, so a worker never waits for a client. A request
// that breaks the rules of RequestHead is answered with its refusal status
// here; one still incomplete at the request deadline (ServerOptions) gets
// 408. Both are closed after a short linger, so the client can read the
// answer.
//
// A body above Limits::collected_body_bytes (which only a server allowing
// larger bodies sees) cannot wait in the receive buffer: its connection is
// handed on as soon as the head is whole, and the worker reads the body by
// the same deadline.
//
// One thread, started by start() and joined by stop(); both are safe to
// call twice. The listening socket stays owned by the caller.
class Reception {
public:
    using Clock = std::chrono::steady_clock;

    // Called on the reception's thread for a connection whose request is
    // whole, with Clock::time_point::max(); or whose head is whole, for a
    // large body, with the time by which the body must have arrived. The
    // callee owns the descriptor (in blocking mode) from then on and calls
    // closed() once it has closed it.
    using Delivery = std::function<void(int socket, Clock::time_point deadline)>;

    // Bodies above `max_body_bytes` are refused with 413; a request still
    // incomplete `request_deadline` after its acceptance gets 408.
    Reception(int listening_socket, Delivery deliver, std::size_t max_body_bytes,
              std::chrono::milliseconds request_deadline);
    ~Reception();
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    void start();
    // Stops accepting and closes the connections still waiting; delivered
    // ones are the callee's.
    void stop();
    // A delivered connection is gone; it no longer counts against
    // Limits::max_open.
    void closed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}} // namespace Torvi::HTTP
