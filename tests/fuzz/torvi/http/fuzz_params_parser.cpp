// Queries and forms: the parameter parser on any text, and
// decode(encode(x)) == x for every key and value it yields.
#include "fuzz/support/fuzz.hpp"

#include <algorithm>
#include <cctype>

#include <Poco/Exception.h>

#include "torvi/http/limits.hpp"
#include "torvi/http/params_parser.hpp"

using fuzz::Bytes;
namespace PP = Torvi::HTTP::ParamsParser;

namespace {

// What a browser sends for a form field.
std::string codificar(const std::string& texto) {
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : texto) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += d[c >> 4];
            out += d[c & 15];
        }
    }
    return out;
}

void executar(const Bytes& bytes) {
    const std::string texto(bytes.begin(), bytes.end());
    Torvi::HTTP::Params params;
    try {
        params = PP::parse_query(texto);
    } catch (const Poco::SyntaxException&) {
        FUZZ_CHECK(texto.find('%') != std::string::npos);
        return;
    }
    FUZZ_CHECK(params.size() <= static_cast<std::size_t>(std::count(texto.begin(), texto.end(), '&')) + 1);
    // The same items through the URI and the form entry points, which only
    // add the bound on their number.
    try {
        FUZZ_CHECK(PP::parse_uri_query("/pagina?" + texto) == params);
        if (texto.find_first_of(" \t\r\n\v\f") == std::string::npos) FUZZ_CHECK(PP::parse_form_body(texto) == params);
    } catch (const Torvi::HTTP::RequestTooLarge&) {
        FUZZ_CHECK(static_cast<std::size_t>(std::count(texto.begin(), texto.end(), '&')) >=
                   Torvi::HTTP::Limits::max_params);
    }
    std::string recodificado;
    for (const auto& [chave, valor] : params) {
        FUZZ_CHECK(!chave.empty());
        FUZZ_CHECK(PP::decode(codificar(chave)) == chave);
        FUZZ_CHECK(PP::decode(codificar(valor)) == valor);
        if (!recodificado.empty()) recodificado += '&';
        recodificado += codificar(chave) + "=" + codificar(valor);
    }
    FUZZ_CHECK(PP::parse_query(recodificado) == params);
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_torvi_http_params_parser";
    alvo.iteracoes = 150000;
    alvo.tamanho_maximo = 2048;
    alvo.corpus = {
        fuzz::b("pagina=2&de=01%2F01%2F2026&ate=31%2F12%2F2026"),
        fuzz::b("email=a%40b.com&nome=Fulano+de+Tal&evento=1&evento=6&token_alteracao=1767225600.ab12"),
        fuzz::b("a=b=c&&=x&%C3%A9=%E9&plus=%2B&vazio="),
        fuzz::b("timeout=30"),
    };
    alvo.dicionario = {fuzz::b("%"), fuzz::b("%2"), fuzz::b("%zz"), fuzz::b("%00"), fuzz::b("%FF"), fuzz::b("&"),
                       fuzz::b("="), fuzz::b("+"), fuzz::b("?"), fuzz::b(" ")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
