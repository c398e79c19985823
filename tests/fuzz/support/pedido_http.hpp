#pragma once
// A request as the HTTP server takes it from the wire, for the drivers of
// the HTTP layer and of the agent: the reception's judgement of the bytes,
// then the network library's parser on the head it let through, then the
// body the head announced.
#include <optional>
#include <string>

#include "fuzz/support/fuzz.hpp"

namespace fuzz {

struct PedidoHttp {
    std::string metodo;
    std::string uri;
    std::string corpo;
    std::string authorization;  // "" when absent
    std::string origin, referer, host;
};

// Empty when the reception refuses the bytes, waits for more, or the
// parser behind it rejects the head (the server answers 400 then); throws
// Falha when the reception's judgement of a prefix contradicts its
// judgement of the whole.
std::optional<PedidoHttp> ler_pedido(const Bytes& bytes);

// "GET /x?a=1 HTTP/1.1" with the usual fields, as bytes.
Bytes pedido(const std::string& linha, const std::string& campos = "", const std::string& corpo = "");

} // namespace fuzz
