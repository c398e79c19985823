#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "torvi/http/limits.hpp"

namespace Poco { namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} }

namespace Torvi { namespace HTTP {

using Params = std::map<std::string, std::string>;

// The request being served and its response, for one dispatch.
class Session {
public:
    using Clock = std::chrono::steady_clock;

    // `max_body_bytes` is the server's body limit; `deadline` the time by
    // which the request must have arrived (its body included).
    Session(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
            std::size_t max_body_bytes = Limits::max_body_bytes,
            Clock::time_point deadline = Clock::time_point::max())
        : request_(request), response_(response), max_body_bytes_(max_body_bytes), deadline_(deadline) {}

    Poco::Net::HTTPServerRequest& request() { return request_; }
    Poco::Net::HTTPServerResponse& response() { return response_; }

    // POST: the body (its first white-space-delimited word) parsed as a
    // form; any other method: the URI's query. Throws RequestTooLarge for a
    // body or a parameter set beyond the limits (the dispatcher answers
    // 413) and RequestTimeout for a body late for the deadline (408).
    // Read once: later calls (a route's guard, then its handler) get the
    // same parameters.
    Params get_request_params();
    // The text after the URI's first "?", parsed.
    Params get_request_params_from_uri();

    // The whole body: at most `limit` bytes (a declared length above it is
    // refused before anything is read), all of it by the request's deadline
    // and within `within` of this call. RequestTooLarge or RequestTimeout
    // otherwise.
    std::string read_body(std::size_t limit, std::chrono::milliseconds within);
    // The same, by the request's deadline alone.
    std::string read_body(std::size_t limit);
    // Reads what is left of the body (at most the server's limit, by the
    // deadline) and drops it, so that closing the connection does not reset
    // the answer away; failures are ignored.
    void discard_body();

private:
    std::string read_body_by(std::size_t limit, Clock::time_point by);

    Poco::Net::HTTPServerRequest& request_;
    Poco::Net::HTTPServerResponse& response_;
    const std::size_t max_body_bytes_;
    const Clock::time_point deadline_;
    std::optional<Params> params_;
};

}} // namespace Torvi::HTTP
