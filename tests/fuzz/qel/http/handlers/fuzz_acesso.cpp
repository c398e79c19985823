// The access rules' reading of a web request: its Origin, Referer and Host
// fields, its Basic credentials and the form token, from raw request bytes.
#include "fuzz/support/fuzz.hpp"
#include "fuzz/support/pedido_http.hpp"

#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include "qel/http/handlers/acesso.hpp"
#include "torvi/http/params_parser.hpp"

using fuzz::Bytes;
namespace Acesso = QEL::HTTP::Handlers::Acesso;

namespace {

const std::time_t agora = 1767225600;  // fixed: the run must repeat
const std::string chave = "192.0.2.1";

const Acesso::Token& token() {
    static const Acesso::Token t(std::string(32, '\x5a'));
    return t;
}

std::string base64(const std::string& texto) {
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.rdbuf()->setLineLength(0);
    enc << texto;
    enc.close();
    return out.str();
}

void executar(const Bytes& bytes) {
    const auto pedido = fuzz::ler_pedido(bytes);
    if (!pedido) return;

    const Acesso::Origem o = Acesso::origem(pedido->origin, pedido->referer, pedido->host);
    FUZZ_CHECK((o == Acesso::Origem::ausente) == (pedido->origin.empty() && pedido->referer.empty()));
    // A page of this server sends its own Host back as the Origin.
    if (o == Acesso::Origem::propria && !pedido->host.empty())
        FUZZ_CHECK(Acesso::origem("http://" + pedido->host, "", pedido->host) == Acesso::Origem::propria);

    // "Authorization: <scheme> <information>", split as the network
    // library splits it.
    const std::string& a = pedido->authorization;
    const auto espaco = a.find(' ');
    const std::string esquema = a.substr(0, espaco);
    const std::string info = espaco == std::string::npos ? std::string() : a.substr(espaco + 1);
    std::string usuario, senha;
    if (Acesso::ler_basic(esquema, info, usuario, senha)) {
        FUZZ_CHECK(usuario.find(':') == std::string::npos);
        std::string u2, s2;
        FUZZ_CHECK(Acesso::ler_basic("Basic", base64(usuario + ":" + senha), u2, s2));
        FUZZ_CHECK(u2 == usuario && s2 == senha);
    }

    // The token field of the query or form: only the one this secret made
    // for this client and time passes.
    Torvi::HTTP::Params params;
    try {
        params = pedido->metodo == "POST" ? Torvi::HTTP::ParamsParser::parse_form_body(pedido->corpo)
                                          : Torvi::HTTP::ParamsParser::parse_uri_query(pedido->uri);
    } catch (const Poco::SyntaxException&) {
    } catch (const Torvi::HTTP::RequestTooLarge&) {
    }
    const std::string bom = token().gerar(chave, agora);
    FUZZ_CHECK(token().valido(bom, chave, agora));
    const auto t = params.find(Acesso::campo_token);
    if (t != params.end()) FUZZ_CHECK(token().valido(t->second, chave, agora) == (t->second == bom));
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_http_handlers_acesso";
    alvo.iteracoes = 60000;
    alvo.tamanho_maximo = 2048;
    const std::string bom = token().gerar(chave, agora);
    alvo.corpus = {
        fuzz::pedido("POST /cadastro_email HTTP/1.1",
                     "Origin: http://192.0.2.1:2001\r\nAuthorization: Basic " + base64("admin:segredo") + "\r\n",
                     "email=a%40b.com&token_alteracao=" + bom),
        fuzz::pedido("GET /configuracao?token_alteracao=" + bom + " HTTP/1.1",
                     "Referer: https://[2001:db8::1]:443/painel?x=1\r\nAuthorization: basic OmVudGFv\r\n"),
        fuzz::pedido("GET /x HTTP/1.1", "Origin: null\r\nAuthorization: Digest username=x\r\n"),
        fuzz::pedido("GET /y?token_alteracao=1767312000.00 HTTP/1.1", "Referer: http://evil@192.0.2.1:2001/\r\n"),
    };
    alvo.dicionario = {fuzz::b("http://"), fuzz::b("https://"), fuzz::b("["), fuzz::b("]"), fuzz::b(":"),
                       fuzz::b("@"), fuzz::b("Origin: "), fuzz::b("Referer: "), fuzz::b("Host: "),
                       fuzz::b("Authorization: Basic "), fuzz::b("=="), fuzz::b("."), fuzz::b("99999"),
                       fuzz::b("999999999999"), fuzz::b("\r\n")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
