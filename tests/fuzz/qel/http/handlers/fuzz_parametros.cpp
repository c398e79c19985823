// The pages' typed reading of request parameters (page numbers, ids,
// values): every parameter of a query read as an integer the way the pages
// read it, compared with a plain reading of the same text.
#include "fuzz/support/fuzz.hpp"

#include <stdexcept>

#include <Poco/Exception.h>

#include "qel/http/handlers/parametros.hpp"
#include "torvi/excerpt.hpp"
#include "torvi/http/params_parser.hpp"

using fuzz::Bytes;
namespace H = QEL::HTTP::Handlers;

namespace {

void executar(const Bytes& bytes) {
    Torvi::HTTP::Params params;
    try {
        params = Torvi::HTTP::ParamsParser::parse_query(std::string(bytes.begin(), bytes.end()));
    } catch (const Poco::SyntaxException&) {
        return;
    }
    for (const auto& [nome, texto] : params) {
        int esperado = 0;
        const bool ok = fuzz::inteiro_decimal(texto, true, esperado);
        try {
            FUZZ_CHECK(H::to_int(texto) == esperado && ok);
        } catch (const std::logic_error& e) {
            // Documented: invalid_argument or out_of_range, quoting the
            // whole text escaped and bounded (what() is a C string: a raw
            // NUL would cut it).
            FUZZ_CHECK(!ok);
            FUZZ_CHECK(dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::out_of_range*>(&e));
            const std::string mensagem = e.what();
            FUZZ_CHECK(mensagem.find("'" + Torvi::excerpt(texto) + "'") != std::string::npos);
            FUZZ_CHECK(mensagem.size() < 300);
        }
        try {
            FUZZ_CHECK(H::find_param(params, nome, "rotulo", -7) == esperado && ok);
        } catch (const H::ParamError& e) {
            FUZZ_CHECK(!ok && std::string(e.what()) == "rotulo");
        }
        FUZZ_CHECK(H::find_param(params, nome, std::string("padrao")) == texto);
    }
    FUZZ_CHECK(H::find_param(params, std::string(1, '\0') + "ausente", "rotulo", -7) == -7);
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_http_handlers_parametros";
    alvo.iteracoes = 40000;
    alvo.tamanho_maximo = 512;
    alvo.corpus = {fuzz::b("pagina=2&id=-15&valor=%2B7&vazio=&x=1e3"),
                   fuzz::b("id=2147483647&n=-2147483648&g=2147483648&h=99999999999999999999"),
                   fuzz::b("comando=4&valor=1500&tipo=+0")};
    alvo.dicionario = {fuzz::b("-"), fuzz::b("+"), fuzz::b("%2B"), fuzz::b("%2D"), fuzz::b("0"), fuzz::b("&"),
                       fuzz::b("="), fuzz::b("2147483648"), fuzz::b("%20")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
