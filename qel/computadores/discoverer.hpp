#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

namespace QEL { namespace Server {

// One IPv4 address of a local interface: the address itself and the
// broadcast address of its network (for an interface without broadcast, the
// peer or own address the system reports in that place; 0.0.0.0 when the
// system reports nothing there, as for the loopback).
struct IpInterface {
    IpInterface(boost::asio::ip::address_v4 address, boost::asio::ip::address_v4 broadcast)
        : address(address), broadcast(broadcast) {}
    boost::asio::ip::address_v4 address;
    boost::asio::ip::address_v4 broadcast;
};

using IpInterfaceList = std::vector<std::shared_ptr<IpInterface>>;

// Appends one entry per IPv4 address of the host's interfaces, down and
// loopback ones included. A failure to list the interfaces adds nothing.
void get_local_interface_list(IpInterfaceList& list);

// What an answer to the search is worth, judged from its bytes (at most the
// first 50 of the datagram), its source and what is known already.
enum class RespostaDescoberta {
    interface_local,  // sent from one of our own addresses: ignored
    repetida,         // from an address already found: ignored
    malformada,       // anything but exactly "QELUPSCLIENT": ignored
    nova,             // a client agent not found before
};

// No I/O: the search's receive handler asks this for every datagram.
RespostaDescoberta classificar_resposta(const char* dados, std::size_t tamanho,
                                        const boost::asio::ip::address& remetente,
                                        const IpInterfaceList& interfaces,
                                        const std::vector<boost::asio::ip::address>& encontrados);

// One search for client agents: a one-byte datagram ("x") to port 15629 of
// every local broadcast address (entries with 0.0.0.0 there are skipped:
// there is nowhere to send), then the answers for 4 s. An answer counts
// when it is exactly the 12 bytes "QELUPSCLIENT" and comes from an address
// that is neither one of ours nor already found. Diagnostics go to standard
// error as "[DEBUG-SVR] ..." lines. Everything runs on the caller's thread,
// inside search().
class Discoverer {
public:
    static constexpr unsigned short porta = 15629;
    static constexpr std::chrono::milliseconds duracao_padrao{4000};

    explicit Discoverer(std::chrono::milliseconds duracao = duracao_padrao);
    ~Discoverer();
    Discoverer(const Discoverer&) = delete;
    Discoverer& operator=(const Discoverer&) = delete;

    // Blocks for the whole search; a discoverer searches once, so later
    // calls return at once. Failures to open the socket or allow broadcasts
    // throw boost::system::system_error; a request that cannot be sent on
    // one interface is reported on standard error and the search goes on,
    // unless no request could be sent at all (then the last error throws).
    void search();
    // The answering addresses in order of arrival, without repetitions.
    const std::vector<boost::asio::ip::address>& ip_addresses() const { return ip_addresses_; }
    // Whether the address is the own address of a listed interface (IPv4).
    bool is_local_interface(const boost::asio::ip::address& address) const;

    const IpInterfaceList& interfaces() const { return interfaces_; }

private:
    struct Impl;  // event loop, socket and timer, kept out of this header

    void set_timeout();
    void open_socket();
    void broadcast_all();
    void broadcast_request(const boost::asio::ip::address_v4& broadcast);
    void start_receive();
    void handle_receive(const boost::system::error_code& error, std::size_t length);
    void timer_timeout(const boost::system::error_code& error);

    std::unique_ptr<Impl> impl_;
    std::chrono::milliseconds duracao_;
    bool timed_out_ = false;
    IpInterfaceList interfaces_;
    std::vector<boost::asio::ip::address> ip_addresses_;
};

}} // namespace QEL::Server
