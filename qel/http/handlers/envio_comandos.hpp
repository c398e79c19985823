#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/envio_comandos": sends a command to the UPS (inverter on/off, charger
// current in mA, voltage limits and output voltages in V) and shows the
// values the server holds for them. The POST fields are "comando" (the
// ComandoUPS number) and "valor".
class EnvioComandos : public Handler {
public:
    explicit EnvioComandos(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
