#pragma once
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "qel/db/model/cliente.hpp"

namespace QEL { namespace DB {
class BasicORMapper;
namespace Model {

// Compares the computers found on the network with the registered clients.
// One of the records' operations, but it lives beside the server's
// discoverer, since a search is what it runs: the records' library stays
// free of the network.
class ClienteList {
public:
    // One discovery (4 s, blocking the caller), then the answering addresses
    // that are no registered client's, in discovery order. Discovery and
    // database failures reach the caller.
    static std::vector<boost::asio::ip::address> find_new_clients(BasicORMapper& mapper);

    // The discovered addresses that no client's `ip` designates. An `ip` is
    // an address (IPv6 with an optional "%" scope, or dotted IPv4) or a host
    // name, which is resolved once; a name that does not resolve designates
    // nothing and is reported on standard error.
    static std::vector<boost::asio::ip::address> filtrar_novos(
        const std::vector<boost::asio::ip::address>& descobertos, const std::vector<Cliente>& clientes);

    // The addresses an `ip` text designates (empty when it designates none).
    static std::vector<boost::asio::ip::address> enderecos_de(const std::string& ip);
};

}}} // namespace QEL::DB::Model
