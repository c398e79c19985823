/*
 * Implements the two shared services of the page base. One is the login gate, which asks
 * Acesso::conferir_login only when the configuration demands authentication; the other is the
 * hidden token field written into forms that change something.
 */
#include "qel/http/handlers/handler.hpp"

#include <string>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "qel/config/config.hpp"
#include "qel/http/handlers/acesso.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

bool Handler::check_credentials(Poco::Net::HTTPServerRequest& request) {
    // Any value other than exactly "Y" leaves the whole interface open, so every request passes
    // without a login check.
    if (manager_.config().get(&Server::Config::autentic_req_) != "Y") return true;
    const Acesso::ResultadoLogin resultado = Acesso::conferir_login(manager_, request);
    // A refusal goes out as the dispatcher's challenge; the header set here
    // stays on it.
    if (resultado.login == Acesso::Login::bloqueado)
        request.response().set("Retry-After", std::to_string(resultado.espera.count()));
    return resultado.login == Acesso::Login::aceito;
}

void Handler::campo_alteracao(Torvi::Template& page, Session& session) {
    page.get_stream("CAMPO_ALTERACAO") << Acesso::campo_oculto_token(session.request());
}

}}} // namespace QEL::HTTP::Handlers
