/*
 * Decides which discovered computers are new by turning each registered client's `ip` text into
 * concrete addresses and comparing them with the discovery's answers. `find_new_clients` runs one
 * blocking `Discoverer` search, loads the clients through the mapper and hands both lists to
 * `filtrar_novos`. `filtrar_novos` pools the addresses from `enderecos_de` for every client and
 * keeps the discovered addresses missing from that pool, in their original order.
 */
#include "qel/computadores/cliente_list.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/computadores/discoverer.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace DB { namespace Model {

namespace ip = boost::asio::ip;

// A literal address is returned as is, without any lookup; anything else goes to the system
// resolver once.
std::vector<ip::address> ClienteList::enderecos_de(const std::string& texto) {
    boost::system::error_code erro;
    const ip::address literal = ip::make_address(texto, erro);
    if (!erro) return {literal};

    // Registered by name (the seeded "localhost" is one): what it resolves
    // to now is what the discovery would have seen.
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    // The socket type only narrows the resolver's answer to one entry per address and protocol; no
    // socket is opened here.
    dicas.ai_socktype = SOCK_DGRAM;
    addrinfo* resultado = nullptr;
    const int rc = ::getaddrinfo(texto.c_str(), nullptr, &dicas, &resultado);
    if (rc != 0) {
        Torvi::Diagnostico() << "ClienteList::find_new_clients(): cliente '" << texto << "' nao resolvido ("
                             << ::gai_strerror(rc) << "); ignorado na comparacao.";
        // An unresolvable name yields no addresses, so it matches no discovered address.
        return {};
    }
    std::vector<ip::address> enderecos;
    for (addrinfo* a = resultado; a; a = a->ai_next) {
        ip::address endereco;
        if (a->ai_family == AF_INET) {
            ip::address_v4::bytes_type bytes;
            // `sin_addr` is already in network byte order, which is the order `bytes_type`
            // expects, so a plain copy gives the right address.
            std::memcpy(bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, bytes.size());
            endereco = ip::address_v4(bytes);
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            // The scope id is kept, so the result equals a literal written with the same "%"
            // scope.
            endereco = ip::address_v6(bytes, in6->sin6_scope_id);
        } else {
            continue;
        }
        // The same address can come back more than once from the resolver; it is kept only once.
        if (std::find(enderecos.begin(), enderecos.end(), endereco) == enderecos.end())
            enderecos.push_back(endereco);
    }
    ::freeaddrinfo(resultado);
    return enderecos;
}

std::vector<ip::address> ClienteList::filtrar_novos(const std::vector<ip::address>& descobertos,
                                                    const std::vector<Cliente>& clientes) {
    std::vector<ip::address> novos;
    // With nothing discovered, the result is empty whatever the clients hold, so no client name is
    // resolved.
    if (descobertos.empty()) return novos;
    std::vector<ip::address> registrados;
    for (const Cliente& cliente : clientes) {
        for (const ip::address& e : enderecos_de(cliente.ip.value())) registrados.push_back(e);
    }
    for (const ip::address& e : descobertos) {
        if (std::find(registrados.begin(), registrados.end(), e) == registrados.end()) novos.push_back(e);
    }
    // Example: discovered [A, B, C] and clients designating {B} gives [A, C].
    return novos;
}

// The search runs before the clients are loaded; a throwing search leaves the database untouched.
std::vector<ip::address> ClienteList::find_new_clients(BasicORMapper& mapper) {
    Server::Discoverer discoverer;
    discoverer.search();
    std::vector<Cliente> clientes;
    mapper.load(clientes);
    return filtrar_novos(discoverer.ip_addresses(), clientes);
}

}}} // namespace QEL::DB::Model
