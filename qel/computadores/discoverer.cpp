/*
 * Searches the local networks for client agents over UDP broadcast, all on the caller's thread.
 * `search()` lists the IPv4 interfaces, arms a timer for the search's duration, opens a
 * broadcast-enabled socket, sends one request per broadcast address and keeps one receive pending.
 * It then runs the loop one handler at a time until the timer sets `timed_out_`. Each answer goes
 * through `classificar_resposta`, and only those judged new are appended to `ip_addresses_`, which
 * the repetition check then consults.
 */
#include "qel/computadores/discoverer.hpp"
#include "torvi/texto.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <iostream>
#include <netinet/in.h>

namespace QEL { namespace Server {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

const char resposta_esperada[] = "QELUPSCLIENT";
// The terminating NUL is not part of the answer, so an answer is 12 bytes.
constexpr std::size_t tamanho_resposta = sizeof resposta_esperada - 1;
// Receives are read into this many bytes; a longer datagram is cut to its first 50 bytes.
constexpr std::size_t tamanho_buffer = 50;

asio::ip::address_v4 ipv4_de(const sockaddr* sa) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    asio::ip::address_v4::bytes_type bytes;
    // `sin_addr` is in network byte order, as `bytes_type` expects, so the bytes are copied
    // unchanged.
    std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
    return asio::ip::address_v4(bytes);
}

} // namespace

void get_local_interface_list(IpInterfaceList& list) {
    ifaddrs* todas = nullptr;
    // If the interfaces cannot be listed, the list keeps whatever it already held and nothing is
    // added.
    if (::getifaddrs(&todas) != 0) return;
    for (ifaddrs* i = todas; i; i = i->ifa_next) {
        // Entries without an address, and entries of any family but IPv4, are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // ifa_broadaddr and ifa_dstaddr share one field; loopback leaves it empty.
        const sockaddr* destino = i->ifa_broadaddr;
        const bool tem_destino = destino && destino->sa_family == AF_INET;
        list.push_back(std::make_shared<IpInterface>(ipv4_de(i->ifa_addr),
                                                     tem_destino ? ipv4_de(destino) : asio::ip::address_v4::any()));
    }
    ::freeifaddrs(todas);
}

// One receive is pending at a time, so `remetente` and `buffer` are reused by each one.
struct Discoverer::Impl {
    asio::io_context io;
    udp::socket socket{io};
    udp::endpoint remetente;
    char buffer[tamanho_buffer];
    asio::steady_timer timer{io};
};

Discoverer::Discoverer(std::chrono::milliseconds duracao) : impl_(std::make_unique<Impl>()), duracao_(duracao) {}

Discoverer::~Discoverer() = default;

void Discoverer::search() {
    // Only the timer sets `timed_out_`, so a search that has finished returns here at once.
    if (timed_out_) return;
    get_local_interface_list(interfaces_);
    set_timeout();
    open_socket();
    broadcast_all();
    start_receive();
    while (!timed_out_) impl_->io.run_one();
}

void Discoverer::set_timeout() {
    impl_->timer.expires_after(duracao_);
    impl_->timer.async_wait([this](const boost::system::error_code& error) { timer_timeout(error); });
}

void Discoverer::timer_timeout(const boost::system::error_code& error) {
    if (error != asio::error::operation_aborted) timed_out_ = true;
}

void Discoverer::open_socket() {
    impl_->socket.open(udp::v4());
    impl_->socket.set_option(asio::socket_base::broadcast(true));
}

void Discoverer::broadcast_all() {
    // An interface that is down (an unplugged card, an idle bridge) has no
    // route to its broadcast address; it must not stop the search on the
    // others. Only when no request could be sent at all is there nothing to
    // search, and that is the caller's error.
    std::size_t enviados = 0;
    // Starts with an empty code, so nothing is thrown unless a send actually failed.
    boost::system::system_error ultimo(boost::system::error_code{});
    for (const auto& interface : interfaces_) {
        if (interface->broadcast.is_unspecified()) continue;
        try {
            broadcast_request(interface->broadcast);
            ++enviados;
        } catch (const boost::system::system_error& e) {
            Torvi::Diagnostico() << "[DEBUG-SVR] Falha ao enviar pedido para " << interface->broadcast.to_string() << ": "
                                 << e.code().message();
            ultimo = e;
        }
    }
    // With no interface that has a broadcast address, nothing is sent and nothing is thrown: the
    // search still waits its whole duration and finds nobody.
    if (enviados == 0 && ultimo.code()) throw ultimo;
}

void Discoverer::broadcast_request(const asio::ip::address_v4& broadcast) {
    static const char pedido[1] = {'x'};
    // A blocking send; its failure throws `system_error`, which `broadcast_all` catches per
    // interface.
    impl_->socket.send_to(asio::buffer(pedido), udp::endpoint(broadcast, porta));
}

void Discoverer::start_receive() {
    impl_->socket.async_receive_from(asio::buffer(impl_->buffer), impl_->remetente,
                                     [this](const boost::system::error_code& error, std::size_t length) {
                                         handle_receive(error, length);
                                     });
}

void Discoverer::handle_receive(const boost::system::error_code& error, std::size_t length) {
    // An aborted receive is not re-armed; every other path ends by re-arming it.
    if (error == asio::error::operation_aborted) return;
    // A datagram longer than the buffer counts as its first 50 bytes.
    if (error && error != asio::error::message_size) {
        Torvi::Diagnostico() << "[DEBUG-SVR] Erro de recepcao";
        start_receive();
        return;
    }
    const asio::ip::address endereco = impl_->remetente.address();
    Torvi::Diagnostico() << "[DEBUG-SVR] Resposta recebida de " << endereco.to_string();
    // `std::min` keeps the length within the buffer when a truncated datagram reports a larger
    // size.
    switch (classificar_resposta(impl_->buffer, std::min(length, sizeof impl_->buffer), endereco, interfaces_,
                                 ip_addresses_)) {
    case RespostaDescoberta::interface_local:
        Torvi::Diagnostico() << "[DEBUG-SVR] Resposta de interface local ignorada";
        break;
    case RespostaDescoberta::repetida:
        Torvi::Diagnostico() << "[DEBUG-SVR] Resposta repetida ignorada";
        break;
    case RespostaDescoberta::malformada:
        Torvi::Diagnostico() << "[DEBUG-SVR] Processando resposta de interface remota";
        Torvi::Diagnostico() << "[DEBUG-SVR] Ignorando pacote malformado";
        break;
    case RespostaDescoberta::nova:
        Torvi::Diagnostico() << "[DEBUG-SVR] Processando resposta de interface remota";
        Torvi::Diagnostico() << "[DEBUG-SVR] Adicionando interface remota " << endereco.to_string();
        // Only new answers are stored, so a later datagram from this address is classed as
        // repeated.
        ip_addresses_.push_back(endereco);
        break;
    }
    start_receive();
}

namespace {

bool endereco_local(const asio::ip::address& address, const IpInterfaceList& interfaces) {
    // Only IPv4 addresses are listed, so any other address is never treated as local.
    if (!address.is_v4()) return false;
    const auto v4 = address.to_v4();
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const std::shared_ptr<IpInterface>& i) { return i->address == v4; });
}

} // namespace

// The checks run in order: source, then repetition, then content. A valid "QELUPSCLIENT" from an
// address already found is repeated. A malformed datagram from a new address is not stored, so a
// later valid answer from it still counts as new.
RespostaDescoberta classificar_resposta(const char* dados, std::size_t tamanho, const asio::ip::address& remetente,
                                        const IpInterfaceList& interfaces,
                                        const std::vector<asio::ip::address>& encontrados) {
    if (endereco_local(remetente, interfaces)) return RespostaDescoberta::interface_local;
    if (std::find(encontrados.begin(), encontrados.end(), remetente) != encontrados.end())
        return RespostaDescoberta::repetida;
    // Both length and bytes must match: "QELUPSCLIENTX" (13 bytes) or "QELUPS" (6) is malformed.
    if (tamanho != tamanho_resposta || std::memcmp(dados, resposta_esperada, tamanho_resposta) != 0)
        return RespostaDescoberta::malformada;
    return RespostaDescoberta::nova;
}

bool Discoverer::is_local_interface(const asio::ip::address& address) const {
    // Compares against the interfaces `search()` listed; before any search the list is empty and
    // the answer is false.
    return endereco_local(address, interfaces_);
}

}} // namespace QEL::Server
