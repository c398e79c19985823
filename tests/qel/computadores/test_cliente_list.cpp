// Which discovered computers are new: the comparison with the registered
// clients' addresses and names.
#include <gtest/gtest.h>

#include "qel/computadores/cliente_list.hpp"

namespace {

using QEL::DB::Model::Cliente;
using QEL::DB::Model::ClienteList;
namespace ip = boost::asio::ip;

// Scopes as numbers, whatever the interfaces of the machine are called.
std::string texto(const ip::address& e) {
    // Rebuilding the address from its bytes drops the scope, so to_string gives the bare address
    // and the scope number is appended by hand; for example, fe80::1 with scope 2 prints as
    // "fe80::1%2".
    if (!e.is_v6() || e.to_v6().scope_id() == 0) return e.to_string();
    return ip::address_v6(e.to_v6().to_bytes()).to_string() + "%" + std::to_string(e.to_v6().scope_id());
}

// Only the ip text is set; every other field of the client keeps its default.
Cliente cliente(const std::string& texto) {
    Cliente c;
    c.ip = texto;
    return c;
}

TEST(ClienteList, RegisteredAddressesAndNamesAreNotNew) {
    const ip::address_v6 link_local = ip::make_address_v6("fe80::1");
    const std::vector<ip::address> descobertos = {
        ip::make_address("10.0.0.1"),
        ip::make_address("10.0.0.2"),
        ip::make_address("127.0.0.1"),
        ip::address_v6(link_local.to_bytes(), 1),
        ip::address_v6(link_local.to_bytes(), 2),
        ip::make_address("10.0.0.1"),
    };
    struct Caso {
        const char* legenda;
        std::vector<std::string> registrados;
        std::vector<std::string> novos;
    };
    const Caso casos[] = {
        {"nothing registered: all, repetitions kept", {},
         {"10.0.0.1", "10.0.0.2", "127.0.0.1", "fe80::1%1", "fe80::1%2", "10.0.0.1"}},
        {"dotted IPv4", {"10.0.0.2"}, {"10.0.0.1", "127.0.0.1", "fe80::1%1", "fe80::1%2", "10.0.0.1"}},
        {"the seeded localhost resolves instead of failing", {"localhost"},
         {"10.0.0.1", "10.0.0.2", "fe80::1%1", "fe80::1%2", "10.0.0.1"}},
        {"a name that does not resolve designates nothing", {"nao-existe.invalid", "10.0.0.1"},
         {"10.0.0.2", "127.0.0.1", "fe80::1%1", "fe80::1%2"}},
        {"IPv6 scopes must agree", {"fe80::1%1"}, {"10.0.0.1", "10.0.0.2", "127.0.0.1", "fe80::1%2", "10.0.0.1"}},
        {"everything registered", {"10.0.0.1", "10.0.0.2", "localhost", "fe80::1%1", "fe80::1%2"}, {}},
        {"empty ip", {""}, {"10.0.0.1", "10.0.0.2", "127.0.0.1", "fe80::1%1", "fe80::1%2", "10.0.0.1"}},
    };
    for (const Caso& c : casos) {
        std::vector<Cliente> clientes;
        for (const auto& r : c.registrados) clientes.push_back(cliente(r));
        std::vector<std::string> novos;
        // Each returned address is compared as text through texto, so the scope takes part in the
        // comparison.
        for (const auto& e : ClienteList::filtrar_novos(descobertos, clientes)) novos.push_back(texto(e));
        EXPECT_EQ(novos, c.novos) << c.legenda;
    }
}

TEST(ClienteList, NothingDiscoveredNothingNewWhateverIsRegistered) {
    // With nothing discovered the result is empty, even when the registered names would need
    // resolving.
    EXPECT_TRUE(ClienteList::filtrar_novos({}, {cliente("localhost"), cliente("nao-existe.invalid")}).empty());
}

TEST(ClienteList, WhatAnIpTextDesignates) {
    EXPECT_EQ(ClienteList::enderecos_de("192.0.2.7"), std::vector<ip::address>{ip::make_address("192.0.2.7")});
    const auto localhost = ClienteList::enderecos_de("localhost");
    EXPECT_NE(std::find(localhost.begin(), localhost.end(), ip::make_address("127.0.0.1")), localhost.end());
    EXPECT_TRUE(ClienteList::enderecos_de("nao-existe.invalid").empty());
    EXPECT_TRUE(ClienteList::enderecos_de("").empty());
}

} // namespace
