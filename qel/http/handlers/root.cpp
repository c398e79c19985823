#include "qel/http/handlers/root.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/painel.hpp"
#include "qel/server/manager.hpp"
#include "qel/update/update_checker.hpp"
#include "torvi/http/handler.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {
const char* const escondido = "display: none;";
}

void Root::handle(Session& session) {
    // Any query makes the target differ too: only the bare "/" is the page.
    if (session.request().getURI() != "/")
        throw Torvi::HTTP::RequestError(404, "O endere\xe7o pedido n\xe3o existe neste servidor. Use o menu acima.");

    // One snapshot, so the three values belong to the same check.
    const UpdateChecker::Estado estado = manager().update_checker().estado();

    Torvi::Template page("web/views/sobre.html");
    std::ostream& form = page.get_stream("UPDATE_FORM");
    std::ostream& unavailable = page.get_stream("UPDATE_UNAVAILABLE");
    std::ostream& ok = page.get_stream("UPDATE_OK");
    std::ostream& notes = page.get_stream("UPDATE_NOTES");
    if (!estado.check_succeeded) {
        form << escondido;
        ok << escondido;
    } else if (estado.update_needed) {
        unavailable << escondido;
        ok << escondido;
        // The notes come from the update host over plain HTTP.
        notes << texto_pagina(estado.release_notes);
    } else {
        form << escondido;
        unavailable << escondido;
    }
    page.get_stream("ESTADO_ATUAL") << bloco_estado(manager().diagnostico_link().painel());
    campo_alteracao(page, session);
    send_with_layout(session, page, {"jquery"});
}

}}} // namespace QEL::HTTP::Handlers
