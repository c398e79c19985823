#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/equipamento": identification and configuration of the connected UPS.
// (The device record itself is QEL::DB::Model::Equipamento.)
class Equipamento : public Handler {
public:
    explicit Equipamento(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
