// How the discovery judges each answer to its broadcast.
#include "qel/computadores/discoverer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using QEL::Server::IpInterface;
using QEL::Server::IpInterfaceList;
using QEL::Server::RespostaDescoberta;
namespace ip = boost::asio::ip;

TEST(ClassificarResposta, KeepsOnlyTheExactAnswerOfANewRemoteAddress) {
    IpInterfaceList interfaces{
        std::make_shared<IpInterface>(ip::make_address_v4("127.0.0.1"), ip::address_v4::any()),
        std::make_shared<IpInterface>(ip::make_address_v4("192.0.2.1"), ip::make_address_v4("192.0.2.255"))};
    // One address already found, so its answer is classified as repetida rather than nova.
    const std::vector<ip::address> encontrados{ip::make_address("192.0.2.9")};
    struct Caso {
        const char* legenda;
        std::string datagrama;
        const char* remetente;
        RespostaDescoberta esperada;
    };
    // Only the exact bytes "QELUPSCLIENT" are an answer: the comparison is case-sensitive and
    // rejects a shorter prefix or a trailing newline. An IPv6 sender that is not a local interface
    // is still nova.
    const Caso casos[] = {
        {"an agent's answer", "QELUPSCLIENT", "192.0.2.7", RespostaDescoberta::nova},
        {"from an IPv6 address", "QELUPSCLIENT", "2001:db8::7", RespostaDescoberta::nova},
        {"from our own address", "QELUPSCLIENT", "192.0.2.1", RespostaDescoberta::interface_local},
        {"from the loopback", "QELUPSCLIENT", "127.0.0.1", RespostaDescoberta::interface_local},
        {"from an agent found already", "QELUPSCLIENT", "192.0.2.9", RespostaDescoberta::repetida},
        {"our own request echoed", "x", "192.0.2.7", RespostaDescoberta::malformada},
        {"empty", "", "192.0.2.7", RespostaDescoberta::malformada},
        {"a prefix", "QELUPSCLIEN", "192.0.2.7", RespostaDescoberta::malformada},
        {"with more after it", "QELUPSCLIENT\n", "192.0.2.7", RespostaDescoberta::malformada},
        {"another case", "qelupsclient", "192.0.2.7", RespostaDescoberta::malformada},
    };
    // The length is passed explicitly, so the datagram text needs no terminating NUL and an empty
    // one has size 0.
    for (const auto& c : casos)
        EXPECT_EQ(QEL::Server::classificar_resposta(c.datagrama.data(), c.datagrama.size(),
                                                    ip::make_address(c.remetente), interfaces, encontrados),
                  c.esperada)
            << c.legenda;
}

} // namespace
