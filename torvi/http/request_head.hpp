#pragma once
#include <cstddef>

#include "torvi/http/limits.hpp"

namespace Torvi { namespace HTTP {

// What the bytes received so far on a connection say about its request, so
// that a request is handed to a worker only once it is whole. Does no I/O:
// it is given the bytes from the start of the connection each time more
// arrive.
//
// Refused (with the status to answer, the connection then closed):
//   400  a request line that is not "METHOD target HTTP/d.d", control
//        characters (NUL included) in the request line or a header field,
//        "%00" in the path, a header line without a name, a malformed or
//        contradictory Content-Length, a folded header line;
//   411  a body without Content-Length (Transfer-Encoding), or a method
//        other than GET, HEAD and DELETE without Content-Length;
//   413  a Content-Length beyond the server's body limit;
//   414  a request line longer than Limits::max_head_bytes;
//   431  request line and fields longer than Limits::max_head_bytes;
//   505  a version other than HTTP/1.0 and HTTP/1.1.
struct RequestHead {
    enum class State { incomplete, complete, refused };

    State state = State::incomplete;
    int status = 0;              // refused: the status to answer
    std::size_t head_size = 0;   // complete: bytes up to and including the blank line
    std::size_t body_size = 0;   // complete: the Content-Length (0 without one)
    bool expect_continue = false; // complete: "Expect: 100-continue"

    bool refused() const { return state == State::refused; }
    bool complete() const { return state == State::complete; }

    // Examines the first `size` bytes of a connection, for a server that
    // takes bodies of at most `max_body_bytes`.
    static RequestHead examine(const char* data, std::size_t size,
                               std::size_t max_body_bytes = Limits::max_body_bytes);
};

}} // namespace Torvi::HTTP
