#pragma once
#include <memory>

namespace Poco { namespace Net { class HTTPServerRequest; } }

namespace Torvi { namespace HTTP {

class Session;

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
