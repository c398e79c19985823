#pragma once
#include <chrono>
#include <cstddef>

#include "torvi/exception.hpp"

// What the HTTP layer accepts from one request, and how long and how many
// connections it waits for. Everything beyond these sizes is refused before
// a handler sees it; a server may allow larger bodies (ServerOptions).
namespace Torvi { namespace HTTP { namespace Limits {

// Request line and header fields together.
constexpr std::size_t max_head_bytes = 16 * 1024;
// A request body (Content-Length) unless the server allows another size;
// larger ones get 413 unread.
constexpr std::size_t max_body_bytes = 64 * 1024;
// The largest body the reception waits for in the socket's receive buffer,
// which is sized for it. A larger body (on a server that allows one) is
// read by the worker, which then waits for it until the request deadline.
constexpr std::size_t collected_body_bytes = 64 * 1024;
// Items of a query or form ("a=1&b=2" holds two); more get 413.
constexpr std::size_t max_params = 256;

// From the connection's acceptance until its whole request (head and body)
// has arrived; then 408 and the connection is closed. Waiting connections
// hold no worker, so slow clients cost a socket each, not a thread.
constexpr std::chrono::seconds request_deadline{10};
// Connections still sending their request. When a new one comes with all
// places taken, the oldest waiting one is dropped.
constexpr std::size_t max_waiting = 512;
// Connections open in all (waiting, queued for a worker, being served);
// beyond it new connections wait in the listen queue. Stays below the
// usual limit of 1024 descriptors, leaving room for the rest of the
// program.
constexpr std::size_t max_open = 800;

// Workers that run handlers; a request reaches one only when it is whole.
// The first two start with the server, the others when requests come in
// faster than the workers there can take them.
constexpr std::size_t first_worker_threads = 2;
constexpr std::size_t worker_threads = 16;
// A worker gives up on a client that takes nothing of its answer for this
// long.
constexpr std::chrono::seconds send_timeout{30};

}}} // namespace Torvi::HTTP::Limits

namespace Torvi { namespace HTTP {

// A query, form or body beyond the limits above; the dispatcher answers 413.
class RequestTooLarge : public Torvi::Exception {
public:
    using Torvi::Exception::Exception;
};

// A body not arrived by the request deadline; the dispatcher answers 408.
class RequestTimeout : public Torvi::Exception {
public:
    using Torvi::Exception::Exception;
};

}} // namespace Torvi::HTTP
