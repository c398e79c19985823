#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/": the home page with the outcome of the last update check. Registered
// last, so it also answers every unknown path, with 404 and an empty body.
class Root : public Handler {
public:
    explicit Root(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
