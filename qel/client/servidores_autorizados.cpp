/*
 * Turns the entries of the server-address setting into canonical address text and checks request
 * addresses against that list. Literals go through an inet_pton/inet_ntop round trip, so different
 * spellings of one address compare equal; host names are resolved with getaddrinfo and each IPv4
 * or IPv6 result is kept once. IPv4-mapped IPv6 addresses are reduced to dotted IPv4 both when
 * stored and when checked.
 */
#include "qel/client/servidores_autorizados.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sstream>
#include <sys/socket.h>

namespace QEL { namespace Client {

namespace {

std::string texto_de(int familia, const void* binario) {
    char buffer[INET6_ADDRSTRLEN] = {};
    // A conversion failure yields "", which callers read as "not an address".
    if (!::inet_ntop(familia, binario, buffer, sizeof buffer)) return {};
    return buffer;
}

// IPv4 addresses reached through an IPv6 socket arrive as ::ffff:a.b.c.d.
std::string sem_mapeamento_v4(const in6_addr& v6) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return texto_de(AF_INET, &v6.s6_addr[12]);
    return texto_de(AF_INET6, &v6);
}

} // namespace

std::vector<std::string> ServidoresAutorizados::separar(const std::string& texto) {
    std::vector<std::string> entradas;
    std::istringstream in(texto);
    std::string entrada;
    while (in >> entrada) entradas.push_back(entrada);
    return entradas;
}

std::string ServidoresAutorizados::canonico(const std::string& texto) {
    in_addr v4;
    if (::inet_pton(AF_INET, texto.c_str(), &v4) == 1) return texto_de(AF_INET, &v4);
    in6_addr v6;
    if (::inet_pton(AF_INET6, texto.c_str(), &v6) == 1) return sem_mapeamento_v4(v6);
    return {};
}

bool ServidoresAutorizados::adicionar(const std::string& entrada, std::string& erro) {
    auto guardar = [this](const std::string& endereco) {
        // Keeps the first occurrence only, so the list stays in the order listed without repeats.
        if (std::find(enderecos_.begin(), enderecos_.end(), endereco) == enderecos_.end())
            enderecos_.push_back(endereco);
    };
    const std::string literal = canonico(entrada);
    if (!literal.empty()) {
        guardar(literal);
        return true;
    }
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps getaddrinfo from returning each address once per protocol.
    dicas.ai_socktype = SOCK_STREAM;
    addrinfo* resultado = nullptr;
    const int rc = ::getaddrinfo(entrada.c_str(), nullptr, &dicas, &resultado);
    if (rc != 0) {
        erro = "Servidor '" + entrada + "' de [servidor] enderecos nao encontrado (" + ::gai_strerror(rc) +
               "); ignorado.";
        return false;
    }
    for (addrinfo* a = resultado; a; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            guardar(texto_de(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr));
        else if (a->ai_family == AF_INET6)
            guardar(sem_mapeamento_v4(reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr));
    }
    ::freeaddrinfo(resultado);
    return true;
}

bool ServidoresAutorizados::permite(const std::string& endereco) const {
    const std::string c = canonico(endereco);
    // Text that is not an address literal, such as a host name, never matches.
    return !c.empty() && std::find(enderecos_.begin(), enderecos_.end(), c) != enderecos_.end();
}

}} // namespace QEL::Client
