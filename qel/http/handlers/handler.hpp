#pragma once
#include "torvi/http/handler.hpp"
#include "torvi/http/session.hpp"

namespace Torvi { class Template; }
namespace QEL { namespace Server { class Manager; } }

namespace QEL { namespace HTTP { namespace Handlers {

using Torvi::HTTP::Params;
using Torvi::HTTP::Session;

// Base of every page of the server: the hub the pages reach the system
// through, the optional login of the whole interface, and the token field
// of the forms that change something. The gate of those changes is not the
// pages' own: the route table (routes.hpp) declares which requests change
// something, and the server applies the gate before the page runs.
//
// What pages share besides lives beside it: the layout (layout.hpp), the
// message pages (mensagens.hpp), the paginator (paginator.hpp), typed
// parameters (parametros.hpp), escaping (escape.hpp: everything taken from a
// request or the database and written into a page goes through
// html_escape(), values placed in links through url_encode()) and the
// rows of one reading (leitura.hpp).
class Handler : public Torvi::HTTP::Handler {
public:
    explicit Handler(Server::Manager& manager) : manager_(manager) {}

    // With "autentic.req" = "Y", Basic credentials of a stored account,
    // slowed per client address (a locked-out client gets the challenge
    // with a "Retry-After").
    bool check_credentials(Poco::Net::HTTPServerRequest& request) override;

protected:
    Server::Manager& manager() { return manager_; }

    // Fills the macro "CAMPO_ALTERACAO" of a page with the hidden field that
    // carries the token Acesso::avaliar_alteracao() accepts from a form of
    // this server; every form that changes something holds
    // $CAMPO_ALTERACAO$.
    void campo_alteracao(Torvi::Template& page, Session& session);

private:
    Server::Manager& manager_;
};

}}} // namespace QEL::HTTP::Handlers
