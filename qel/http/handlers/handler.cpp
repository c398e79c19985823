#include "qel/http/handlers/handler.hpp"

#include <string>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "qel/config/config.hpp"
#include "qel/http/handlers/acesso.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

bool Handler::check_credentials(Poco::Net::HTTPServerRequest& request) {
    if (manager_.config().get(&Server::Config::autentic_req_) != "Y") return true;
    const Acesso::ResultadoLogin resultado = Acesso::conferir_login(manager_, request);
    // A refusal goes out as the dispatcher's challenge; the header set here
    // stays on it.
    if (resultado.login == Acesso::Login::bloqueado)
        request.response().set("Retry-After", std::to_string(resultado.espera.count()));
    return resultado.login == Acesso::Login::aceito;
}

bool Handler::autorizar_alteracao(Session& session, const Params& params) {
    const Acesso::DecisaoAlteracao d = Acesso::avaliar_alteracao(manager_, session.request(), params);
    auto& response = session.response();
    switch (d.decisao) {
    case Acesso::Decisao::aceita:
        return true;
    case Acesso::Decisao::origem_recusada:
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        send_error_message(session, "Altera\xe7\xe3o recusada",
                           "O pedido n\xe3o veio de uma p\xe1gina deste servidor. Abra a p\xe1gina no navegador, "
                           "pelo endere\xe7o do servidor, e repita a opera\xe7\xe3o.");
        return false;
    case Acesso::Decisao::login_pedido:
    case Acesso::Decisao::login_bloqueado:
        break;
    }
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
    response.set("WWW-Authenticate", std::string("Basic realm=\"") + Acesso::realm + "\"");
    if (d.decisao == Acesso::Decisao::login_bloqueado) {
        const std::string segundos = std::to_string(d.espera.count());
        response.set("Retry-After", segundos);
        send_error_message(session, "Login bloqueado",
                           "Muitas senhas erradas vieram deste endere\xe7o. Tente de novo em " + segundos +
                               " segundos.");
    } else {
        send_error_message(session, "Login necess\xe1rio",
                           "Altera\xe7\xf5" "es exigem o usu\xe1rio e a senha de uma conta do sistema.");
    }
    return false;
}

void Handler::campo_alteracao(Torvi::Template& page, Session& session) {
    page.get_stream("CAMPO_ALTERACAO") << Acesso::campo_oculto_token(session.request());
}

}}} // namespace QEL::HTTP::Handlers
