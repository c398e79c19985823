#include "fuzz/support/pedido_http.hpp"

#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "torvi/http/request_head.hpp"

namespace fuzz {

namespace {

using Torvi::HTTP::RequestHead;

bool mesma(const RequestHead& a, const RequestHead& b) {
    return a.state == b.state && a.status == b.status && a.head_size == b.head_size && a.body_size == b.body_size &&
           a.expect_continue == b.expect_continue;
}

} // namespace

std::optional<PedidoHttp> ler_pedido(const Bytes& bytes) {
    const char* dados = reinterpret_cast<const char*>(bytes.data());
    const RequestHead cabeca = RequestHead::examine(dados, bytes.size());
    // The reception judges the bytes of a connection again each time more
    // arrive: what it said of a prefix must still hold of the whole, or a
    // request would be refused or passed on depending on how the network
    // cut it.
    std::size_t passo = bytes.size() > 512 ? bytes.size() / 97 + 1 : 1;
    for (std::size_t n = 0; n < bytes.size(); n += passo) {
        const RequestHead parte = RequestHead::examine(dados, n);
        if (parte.refused() || parte.complete())
            FUZZ_CHECK(mesma(parte, cabeca));
    }
    if (!cabeca.complete()) return std::nullopt;
    FUZZ_CHECK(cabeca.head_size >= 4 && cabeca.head_size <= bytes.size());
    FUZZ_CHECK(cabeca.body_size <= Torvi::HTTP::Limits::max_body_bytes);

    Poco::Net::HTTPRequest pedido;
    try {
        std::istringstream in(std::string(dados, cabeca.head_size));
        pedido.read(in);
    } catch (const Poco::Exception&) {
        return std::nullopt;  // answered 400 by the server
    }
    PedidoHttp p;
    p.metodo = pedido.getMethod();
    p.uri = pedido.getURI();
    const std::size_t resto = bytes.size() - cabeca.head_size;
    p.corpo.assign(dados + cabeca.head_size, std::min(resto, cabeca.body_size));
    p.authorization = pedido.get("Authorization", "");
    p.origin = pedido.get("Origin", "");
    p.referer = pedido.get("Referer", "");
    p.host = pedido.get("Host", "");
    return p;
}

Bytes pedido(const std::string& linha, const std::string& campos, const std::string& corpo) {
    std::string texto = linha + "\r\nHost: 192.0.2.1:2001\r\n" + campos;
    if (!corpo.empty()) texto += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
    texto += "\r\n" + corpo;
    return b(texto);
}

} // namespace fuzz
