#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/eventos": the state changes of the connected UPS, newest first, 20 a
// page, optionally of one kind ("tipo_evento"). A POST with "delete" = "1"
// first clears the events of every device.
class Eventos : public Handler {
public:
    explicit Eventos(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// "/eventos.csv": the same events, all of them, as ";"-separated ISO-8859-1
// text.
class EventosCsv : public Handler {
public:
    explicit EventosCsv(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
