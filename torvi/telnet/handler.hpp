#pragma once

namespace Torvi { namespace Telnet {

class Session;

// The application behind the server: runs one whole session on the
// server's thread and returns when it is over.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void handle(Session& session) = 0;
};

}} // namespace Torvi::Telnet
