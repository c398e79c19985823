#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/status": the current accumulated reading of the connected UPS, with the
// refresh interval ("intervalo", seconds, default 10) the page's script
// reloads it at.
class Status : public Handler {
public:
    explicit Status(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;

    // The <option> lines of the interval select, `selecionado` marked.
    static std::string options_intervalo(int selecionado);
};

}}} // namespace QEL::HTTP::Handlers
