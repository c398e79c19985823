// Requests as they arrive on the web interface's socket: the reception's
// judgement of the bytes (request line, fields, lengths), the parser behind
// it, and the parameters of the URI or form the pages then read.
#include "fuzz/support/fuzz.hpp"
#include "fuzz/support/pedido_http.hpp"

#include <algorithm>

#include <Poco/Exception.h>

#include "torvi/http/limits.hpp"
#include "torvi/http/params_parser.hpp"

using fuzz::Bytes;
namespace PP = Torvi::HTTP::ParamsParser;

namespace {

void parametros(const std::string& texto, Torvi::HTTP::Params (*ler)(const std::string&)) {
    try {
        const auto params = ler(texto);
        FUZZ_CHECK(params.size() <= Torvi::HTTP::Limits::max_params);
        for (const auto& [chave, valor] : params) FUZZ_CHECK(!chave.empty());
    } catch (const Torvi::HTTP::RequestTooLarge&) {
        // Documented: too many items, answered 413.
        FUZZ_CHECK(static_cast<std::size_t>(std::count(texto.begin(), texto.end(), '&')) >=
                   Torvi::HTTP::Limits::max_params);
    } catch (const Poco::SyntaxException&) {
        // Documented: a malformed escape.
        FUZZ_CHECK(texto.find('%') != std::string::npos);
    }
}

void executar(const Bytes& bytes) {
    const auto pedido = fuzz::ler_pedido(bytes);
    if (!pedido) return;
    parametros(pedido->uri, PP::parse_uri_query);
    if (pedido->metodo == "POST") parametros(pedido->corpo, PP::parse_form_body);
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_torvi_http_request_head";
    alvo.iteracoes = 80000;
    alvo.tamanho_maximo = 4096;
    alvo.corpus = {
        fuzz::pedido("GET /eventos?pagina=2&de=01%2F01%2F2026&ate=31/12/2026 HTTP/1.1"),
        fuzz::pedido("POST /cadastro_email HTTP/1.1", "Content-Type: application/x-www-form-urlencoded\r\n",
                     "email=a%40b.com&nome=Fulano+de+Tal&evento=1&evento=6"),
        fuzz::pedido("HEAD /status HTTP/1.0", "Authorization: Basic YWRtaW46c2VncmVkbw==\r\nExpect: 100-continue\r\n"),
        fuzz::pedido("DELETE /x HTTP/1.1", "Content-Length: 0\r\nContent-Length: 0\r\n"),
        fuzz::b("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    };
    alvo.dicionario = {fuzz::b("\r\n"), fuzz::b("\r\n\r\n"), fuzz::b(": "), fuzz::b("Content-Length: "),
                       fuzz::b("65537"), fuzz::b("18446744073709551616"), fuzz::b("%00"), fuzz::b("%"),
                       fuzz::b("&"), fuzz::b("="), fuzz::b("?"), fuzz::b(" HTTP/1.1"), fuzz::b("HTTP/9.9"),
                       fuzz::b("\t"), fuzz::b(" "), fuzz::b("Expect: 100-continue"), fuzz::b("POST ")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
