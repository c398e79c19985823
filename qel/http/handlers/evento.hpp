#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/evento?id=N": one stored reading (QEL::DB::Model::Evento) in the three
// blocks of the status page. Needs no connected UPS.
class Evento : public Handler {
public:
    explicit Evento(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
