// The agent's side of the server's requests: raw request bytes through the
// HTTP layer to the parameters each endpoint reads ("timeout" from the form
// or the query), as the endpoints read them.
#include "fuzz/support/fuzz.hpp"
#include "fuzz/support/pedido_http.hpp"


#include <Poco/Exception.h>

#include "qel/client/handlers.hpp"
#include "torvi/excerpt.hpp"
#include "torvi/exception.hpp"
#include "torvi/http/params_parser.hpp"

using fuzz::Bytes;
namespace PP = Torvi::HTTP::ParamsParser;

namespace {

void executar(const Bytes& bytes) {
    const auto pedido = fuzz::ler_pedido(bytes);
    if (!pedido) return;
    // "/desligar" reads the form of a POST or the query; "/executar" always
    // the query (its body is the script).
    Torvi::HTTP::Params params;
    try {
        const bool form = pedido->metodo == "POST" && pedido->uri.compare(0, 9, "/executar") != 0;
        params = form ? PP::parse_form_body(pedido->corpo) : PP::parse_uri_query(pedido->uri);
    } catch (const Poco::SyntaxException&) {
        return;  // answered 400 by the server
    } catch (const Torvi::HTTP::RequestTooLarge&) {
        return;  // 413
    }
    const auto t = params.find("timeout");
    int esperado = 60;
    // A whole number of seconds, 0 or more: a negative wait would act at once.
    const bool ok = t == params.end() || (fuzz::inteiro_decimal(t->second, false, esperado) && esperado >= 0);
    try {
        FUZZ_CHECK(QEL::HTTP::Handlers::ler_timeout(params) == esperado && ok);
    } catch (const Torvi::Exception& e) {
        // Documented: a timeout that is not a whole number of seconds; the text quotes it,
        // escaped and bounded, and ends with what was expected.
        const std::string texto = e.what();
        FUZZ_CHECK(!ok && texto.find("'" + Torvi::excerpt(t->second) + "'") != std::string::npos);
        FUZZ_CHECK(texto.size() < 400 && texto.find("segundos, 0 ou mais).") != std::string::npos);
    }
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_client_handlers";
    alvo.iteracoes = 100000;
    alvo.tamanho_maximo = 2048;
    alvo.corpus = {
        fuzz::pedido("POST /desligar HTTP/1.1", "Content-Type: application/x-www-form-urlencoded\r\n", "timeout=120"),
        fuzz::pedido("POST /executar?timeout=5 HTTP/1.1", "", "#!/bin/sh\necho ok\n"),
        fuzz::pedido("GET /desligar?timeout=-1 HTTP/1.0"),
        fuzz::pedido("GET /naoDesligar HTTP/1.1"),
        fuzz::pedido("GET /ping?timeout=2147483648&x=%41 HTTP/1.1"),
    };
    alvo.dicionario = {fuzz::b("timeout="), fuzz::b("-"), fuzz::b("+"), fuzz::b(" "), fuzz::b("%20"),
                       fuzz::b("2147483647"), fuzz::b("&"), fuzz::b("?"), fuzz::b("\r\n"), fuzz::b("POST ")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
