#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/estado": the console's state report of the connected UPS as a bare text
// body, without layout. No UPS: 500 with an empty body.
class Estado : public Handler {
public:
    explicit Estado(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
