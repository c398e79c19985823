#pragma once
#include <memory>
#include <stdexcept>
#include <string>

namespace Poco { namespace Net { class HTTPServerRequest; } }

namespace Torvi { namespace HTTP {

class Session;

// A request the handler cannot serve for a reason the client should read
// (an unknown record, a malformed parameter): the server answers with
// `status` and, when its options have an error page, that page with the
// text. Thrown before the handler sends anything.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One endpoint. A single instance serves every request of its route, on any
// worker thread, so it keeps no per-request state.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void handle(Session& session) = 0;
    // Whether the request may be served. May also throw
    // Poco::Net::NotAuthenticatedException, which counts as a refusal.
    virtual bool check_credentials(Poco::Net::HTTPServerRequest& request);
};

}} // namespace Torvi::HTTP
