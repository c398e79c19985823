#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "torvi/http/session.hpp"

namespace Torvi { namespace HTTP { class Server; class Handler; } }
namespace QEL { namespace Server { class Manager; } }

// The route table of the web interface: every page, the path prefix it
// answers and which of its requests change something. The server applies
// what a request asks for (Acesso::avaliar_alteracao for a change) before
// the page runs, so no page checks it itself and a page added to the table
// cannot forget it.
namespace QEL { namespace HTTP { namespace Handlers {

// What a request asks of its sender before its page runs.
enum class Exigencia {
    // Nothing but the login of the whole interface, when "autentic.req"
    // asks for it.
    nenhuma,
    // It changes something (a history, a setting, a registration, the UPS,
    // the installed software): it must come from a page of this server and
    // carry the credentials of a stored account, whatever "autentic.req"
    // says (see Acesso::avaliar_alteracao).
    alteracao,
};

// The methods a Pedido is made with.
enum class Metodo {
    qualquer,   // any: the forms of the registration pages act on GET too
    post,       // POST only
    exceto_get, // any but GET
};

// One kind of request of a route and what it asks for: those with a method
// of `metodo` whose parameters hold every pair of `parametros` (a value of
// nullptr: any value but an empty one). With no pairs, every request of
// that method.
struct Pedido {
    Metodo metodo;
    std::vector<std::pair<const char*, const char*>> parametros;
    Exigencia exigencia;
};

struct Rota {
    // Requests whose target begins with it; with first-match dispatch,
    // every longer path comes before the shorter prefix it begins with,
    // and "/" last.
    const char* prefixo;
    // Builds the route's page.
    std::shared_ptr<Torvi::HTTP::Handler> (*criar)(Server::Manager& manager);
    // The requests that ask for more than Exigencia::nenhuma; all others
    // ask for nothing more.
    std::vector<Pedido> pedidos;
};

// Every route of the pages, in the order of dispatch. ("/metrics", which
// only reads, is registered ahead of them by the server's main.)
const std::vector<Rota>& tabela_rotas();

// Whether `metodo` is one of `m`'s.
bool metodo_de(Metodo m, const std::string& metodo);

// Whether any request of `rota` with this method asks for more than
// nothing: only then are its parameters worth reading.
bool pode_exigir(const Rota& rota, const std::string& metodo);

// The most that a request of `rota` with this method and these parameters
// asks for.
Exigencia exigencia(const Rota& rota, const std::string& metodo, const Torvi::HTTP::Params& params);

// Builds one handler per route of tabela_rotas(), keeps it in `handlers`
// and registers it with `server` in the table's order, each behind the
// guard that applies what its requests ask for.
void register_routes(Torvi::HTTP::Server& server, Server::Manager& manager,
                     std::vector<std::shared_ptr<Torvi::HTTP::Handler>>& handlers);

}}} // namespace QEL::HTTP::Handlers
