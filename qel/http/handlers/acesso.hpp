#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "torvi/http/session.hpp"

namespace Poco { namespace Net {
class HTTPServerRequest;
class IPAddress;
} }
namespace QEL { namespace Server { class Manager; } }

// Who may do what on the web interface: the login (Basic credentials of a
// stored account, slowed per client by the manager's limiter) and the rules
// for a request that changes something. Pages reach these through
// Handler::check_credentials() and Handler::campo_alteracao(); the route
// table's guard (routes.cpp) applies avaliar_alteracao() to every request
// the table declares a change.
namespace QEL { namespace HTTP { namespace Handlers { namespace Acesso {

// The name the login challenge gives the web interface.
constexpr const char* realm = "QEL UPS Server";

// Under which key a client's login attempts are counted and its tokens are
// bound: an IPv4 address as it is; an IPv6 address by its /64 network,
// since one host commonly holds a whole /64 and could otherwise try from
// millions of addresses; an IPv4-mapped IPv6 address as the IPv4 one.
std::string chave_cliente(const Poco::Net::IPAddress& endereco);

// Where a request that changes something comes from.
enum class Origem {
    propria,  // a page of this server
    alheia,   // any other site, or an Origin of "null"
    ausente,  // neither Origin nor Referer
};

// By the request's Origin header or, lacking that, its Referer, compared
// with the Host the request was sent to (scheme's default port filled in,
// host name case-insensitive). Empty texts stand for absent headers.
Origem origem(const std::string& origin, const std::string& referer, const std::string& host);

// Proof that a form came from a page this process rendered for the same
// client: an HMAC, under a secret drawn at random when the process first
// needs it, of the client's key and an expiry time. The text is
// "<expiry in seconds since the epoch>.<64 hex digits>".
class Token {
public:
    explicit Token(std::string segredo) : segredo_(std::move(segredo)) {}

    std::string gerar(const std::string& chave, std::time_t agora) const;
    // False for anything but an unexpired token of this secret and key.
    bool valido(const std::string& token, const std::string& chave, std::time_t agora) const;

    // The one of this process.
    static const Token& do_processo();

    // A page left open for a day still has a working form.
    static constexpr std::time_t validade = 24 * 60 * 60;

private:
    std::string segredo_;
};

// Name of the form field that carries the token.
extern const char* const campo_token;

// The hidden form field with a fresh token for the client of `request`.
std::string campo_oculto_token(const Poco::Net::HTTPServerRequest& request);

// User and password of an "Authorization" header already split into scheme
// and information. False unless the scheme is Basic (in any case) and the
// information is Base64 of a text with a ":"; the user is what precedes its
// first ":", the password what follows. As always here, the decoded text is
// read up to its first blank.
bool ler_basic(const std::string& esquema, const std::string& info, std::string& usuario, std::string& senha);

enum class Login {
    aceito,
    ausente,    // no credentials at all
    recusado,   // wrong, malformed or of another scheme
    bloqueado,  // not checked: too many wrong ones from this client
};

struct ResultadoLogin {
    Login login;
    std::chrono::seconds espera{0};  // when bloqueado
};

// The request's credentials against the stored accounts, counted by the
// manager's limiter under the client's key.
ResultadoLogin conferir_login(Server::Manager& manager, const Poco::Net::HTTPServerRequest& request);

enum class Decisao {
    aceita,
    origem_recusada,  // 403: from another site, or unproven
    login_pedido,     // 401: no or wrong credentials
    login_bloqueado,  // 401 with the time to wait
};

struct DecisaoAlteracao {
    Decisao decisao;
    std::chrono::seconds espera{0};  // when login_bloqueado
};

// Both rules for a request that changes something, whatever "autentic.req"
// says:
// 1. It comes from a page of this server: its Origin (or, lacking that, its
//    Referer) is this server, or, when it has neither, `params` carry a
//    valid token. A request from another site is refused even with a token.
// 2. It carries the credentials of a stored account.
// The origin is judged first, so a forged request never makes the browser
// ask its user for the password.
DecisaoAlteracao avaliar_alteracao(Server::Manager& manager, const Poco::Net::HTTPServerRequest& request,
                                   const Torvi::HTTP::Params& params);

}}}} // namespace QEL::HTTP::Handlers::Acesso
