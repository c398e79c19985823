#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/cadastro_cliente": the client computers asked to shut down (or to run a
// script) on power events. By the hidden "_action": "create" (a new address,
// tested with "/ping" before it is stored), "delete", "execute" (the request
// sent at once, as on a power event) and "search" with "add" (the ticked
// results of a search stored untested) change something, so they need the
// login and a form of this server; "check" tests a client and "search"
// without "add" runs one discovery (4 s) and lists the agents found.
//
// The client jobs and the discovery run on the request's thread. Addresses
// with blanks, line breaks or control characters, or that are neither an IP
// address nor a host name, are refused before anything is stored or sent.
class CadastroCliente : public Handler {
public:
    explicit CadastroCliente(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
