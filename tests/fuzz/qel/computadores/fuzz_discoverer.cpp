// The server's reading of the answers to its discovery broadcast: any
// datagram (its first 50 bytes, what the receive buffer holds) from any
// address, against the host's interfaces and the agents found so far.
#include "fuzz/support/fuzz.hpp"

#include <algorithm>
#include <cstring>

#include "qel/computadores/discoverer.hpp"

using fuzz::Bytes;
using namespace QEL::Server;
namespace ip = boost::asio::ip;

namespace {

// The input: one byte of flags, four of the source address (IPv4) or
// sixteen (IPv6, when flag 1 is set), then the datagram.
void executar(const Bytes& entrada) {
    if (entrada.empty()) return;
    const std::uint8_t flags = entrada[0];
    const bool v6 = flags & 1;
    const std::size_t n = v6 ? 16 : 4;
    // An input too short for its address is skipped: an IPv6 one needs at least 17 bytes and an
    // IPv4 one 5, so exactly 5 bytes of IPv4 give an empty datagram.
    if (entrada.size() < 1 + n) return;
    ip::address remetente;
    if (v6) {
        ip::address_v6::bytes_type b;
        std::copy(entrada.begin() + 1, entrada.begin() + 17, b.begin());
        remetente = ip::address_v6(b);
    } else {
        ip::address_v4::bytes_type b;
        std::copy(entrada.begin() + 1, entrada.begin() + 5, b.begin());
        remetente = ip::address_v4(b);
    }
    const Bytes datagrama(entrada.begin() + 1 + static_cast<std::ptrdiff_t>(n), entrada.end());
    // Only the first 50 bytes count as received, as the receive buffer holds them, so a 60-byte
    // datagram of five repetitions still is not 12 bytes long.
    const std::size_t recebido = std::min<std::size_t>(datagrama.size(), 50);

    IpInterfaceList interfaces;
    interfaces.push_back(std::make_shared<IpInterface>(ip::make_address_v4("127.0.0.1"), ip::address_v4::any()));
    const bool local = (flags & 2) && !v6;
    // Flag 2 makes the sender one of the host's interfaces, only for IPv4, as the interface holds
    // a v4 address.
    if (local) interfaces.push_back(std::make_shared<IpInterface>(remetente.to_v4(), ip::make_address_v4("192.0.2.255")));
    std::vector<ip::address> encontrados{ip::make_address("192.0.2.9")};
    const bool repetido = flags & 4;
    // Flag 4 makes the sender an agent already found, beside the fixed one at 192.0.2.9.
    if (repetido) encontrados.push_back(remetente);

    const RespostaDescoberta r = classificar_resposta(reinterpret_cast<const char*>(datagrama.data()), recebido,
                                                      remetente, interfaces, encontrados);
    // The expected result follows this precedence: own interface, then repetition, then content,
    // so a loopback sender with the right text is still interface_local.
    const bool de_nos = local || remetente == ip::address(ip::make_address_v4("127.0.0.1"));
    const bool ja = repetido || remetente == ip::make_address("192.0.2.9");
    // Right only at exactly 12 bytes: the text followed by one more byte is malformed.
    const bool certa = recebido == 12 && std::memcmp(datagrama.data(), "QELUPSCLIENT", 12) == 0;
    if (de_nos)
        FUZZ_CHECK(r == RespostaDescoberta::interface_local);
    else if (ja)
        FUZZ_CHECK(r == RespostaDescoberta::repetida);
    else
        FUZZ_CHECK(r == (certa ? RespostaDescoberta::nova : RespostaDescoberta::malformada));
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_server_discoverer";
    alvo.iteracoes = 200000;
    alvo.tamanho_maximo = 200;
    auto com = [](std::uint8_t flags, Bytes endereco, const std::string& texto) {
        Bytes e{flags};
        e.insert(e.end(), endereco.begin(), endereco.end());
        e.insert(e.end(), texto.begin(), texto.end());
        return e;
    };
    // The seeds reach each branch: an unknown sender, a local interface, a repeated agent, an IPv6
    // sender and an over-long datagram from loopback.
    alvo.corpus = {
        com(0, {192, 0, 2, 7}, "QELUPSCLIENT"),
        com(2, {192, 0, 2, 1}, "QELUPSCLIENT"),
        com(4, {10, 0, 0, 3}, "QELUPSCLIENT"),
        com(1, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "QELUPSCLIENT"),
        com(0, {127, 0, 0, 1}, "QELUPSCLIENTQELUPSCLIENTQELUPSCLIENTQELUPSCLIENTQELUPSCLIENT"),
    };
    alvo.dicionario = {fuzz::b("QELUPSCLIENT"), fuzz::b("QELUPS")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
