#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/dados": the data readings of the connected UPS, newest first, 20 a page,
// optionally limited to a range of whole days ("data_inicio", "data_fim" as
// dd/mm/aaaa). A POST with "delete" = "1" first clears the readings of every
// device.
class Dados : public Handler {
public:
    explicit Dados(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// "/dados.csv": the same readings and date range as "/dados", all of them,
// as ";"-separated ISO-8859-1 text.
class DadosCsv : public Handler {
public:
    explicit DadosCsv(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
