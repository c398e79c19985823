/*
 * Decides logins and change requests for the web pages, using the server's account store and login
 * limiter. campo_oculto_token issues a form token bound to the client's key. avaliar_alteracao
 * first judges the request's origin, falling back to that token when Origin and Referer are both
 * absent. Only then does it run conferir_login, which checks the Basic credentials through the
 * limiter. Both the token and the limiter key on chave_cliente of the connecting address, so one
 * client's tokens and failures never count for another.
 */
#include "qel/http/handlers/acesso.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/IPAddress.h>

#include <ctime>

#include "qel/db/model/credencial.hpp"
#include "qel/db/model/limitador_tentativas.hpp"
#include "qel/server/manager.hpp"

// The rules that need the server (accounts, the login limiter) and the
// request; what reads the headers alone is in acesso_cabecalhos.cpp.
namespace QEL { namespace HTTP { namespace Handlers { namespace Acesso {

// The token expires Token::validade seconds from now and is valid only for this same client key.
std::string campo_oculto_token(const Poco::Net::HTTPServerRequest& request) {
    const std::string chave = chave_cliente(request.clientAddress().host());
    return std::string("<input type=\"hidden\" name=\"") + campo_token + "\" value=\"" +
           Token::do_processo().gerar(chave, std::time(nullptr)) + "\">";
}

ResultadoLogin conferir_login(Server::Manager& manager, const Poco::Net::HTTPServerRequest& request) {
    if (!request.hasCredentials()) return {Login::ausente};
    std::string esquema, info, usuario, senha;
    request.getCredentials(esquema, info);
    const bool legivel = ler_basic(esquema, info, usuario, senha);
    // Malformed credentials and another scheme count as wrong attempts too.
    const auto resultado = manager.limitador_login().tentar(chave_cliente(request.clientAddress().host()), [&] {
        // Runs outside the limiter's lock; an exception from the account check leaves the attempt
        // uncounted and reaches the caller.
        return legivel && DB::Model::Credencial::autenticar_em_cache(manager.mapper(), usuario, senha);
    });
    using Desfecho = DB::Model::LimitadorTentativas::Desfecho;
    switch (resultado.desfecho) {
    case Desfecho::aceito: return {Login::aceito};
    case Desfecho::recusado: return {Login::recusado};
    case Desfecho::bloqueado: break;
    }
    // Only bloqueado gets here, carrying the limiter's wait, rounded up to at least one second.
    return {Login::bloqueado, resultado.espera};
}

DecisaoAlteracao avaliar_alteracao(Server::Manager& manager, const Poco::Net::HTTPServerRequest& request,
                                   const Torvi::HTTP::Params& params) {
    switch (origem(request.get("Origin", ""), request.get("Referer", ""), request.get("Host", ""))) {
    case Origem::propria: break;
    case Origem::alheia: return {Decisao::origem_recusada};
    case Origem::ausente: {
        // Only a token in the form parameters counts; an expired one, or one made for another
        // client key, is refused.
        const auto token = params.find(campo_token);
        if (token == params.end() ||
            !Token::do_processo().valido(token->second, chave_cliente(request.clientAddress().host()),
                                         std::time(nullptr)))
            return {Decisao::origem_recusada};
        break;
    }
    }
    // Reached only once the origin passes, so a forged request never spends one of the client's
    // login attempts.
    const ResultadoLogin login = conferir_login(manager, request);
    switch (login.login) {
    case Login::aceito: return {Decisao::aceita};
    case Login::bloqueado: return {Decisao::login_bloqueado, login.espera};
    // Absent and wrong credentials both end in login_pedido, the 401 that asks for a login again.
    case Login::ausente:
    case Login::recusado: break;
    }
    return {Decisao::login_pedido};
}

}}}} // namespace QEL::HTTP::Handlers::Acesso
