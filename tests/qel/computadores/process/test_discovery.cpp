// Discovery across a real broadcast segment: the test plays the server on a
// bridge of its own network namespace, and the agents live on other hosts
// (network namespaces joined to the bridge by veth pairs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "qel/computadores/cliente_list.hpp"
#include "clientes_fixture.hpp"
#include "qel/computadores/discoverer.hpp"
#include "support/agente.hpp"
#include "support/cerr_capture.hpp"
#include "support/process.hpp"
#include "support/rede.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::Agente;
using qeltest::Hospedeiro;
using qeltest::Segmento;

using qeltest::CerrCapture;

// A stand-in responder on UDP 15629 of a host: answers every datagram with
// each of `respostas` in turn.
class RespondedorFalso {
public:
    // The constructor throws if the socket cannot be made in the host's namespace or bound. From
    // then on the receiving thread runs until the destructor sets parar_.
    RespondedorFalso(const Hospedeiro& host, std::vector<std::string> respostas) : respostas_(std::move(respostas)) {
        // The socket is made inside the host's namespace by a thread of its
        // own, so this thread stays in the test's namespace.
        std::thread([&] {
            // setns moves only the calling thread. The socket keeps the namespace it was created
            // in, so the bind and recvfrom calls made later from other threads still act on the
            // host's network.
            const int ns = ::open(host.ns().c_str(), O_RDONLY | O_CLOEXEC);
            // If open or setns fails, fd_ stays -1, and the bind check below turns that into an
            // exception.
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // The namespace descriptor is closed whether or not setns succeeded. The lambda
            // captures by reference, which is fine because the join follows at once.
            if (ns >= 0) ::close(ns);
        }).join();
        // The zeroed address binds every address of the host, so datagrams broadcast on the
        // segment reach this socket too.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(15629);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("respondedor falso: socket/bind");
        // A 50 ms receive timeout makes recvfrom return regularly, so the loop sees parar_ and the
        // destructor's join ends within about that time.
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] {
            while (!parar_) {
                char buf[64];
                sockaddr_in de{};
                socklen_t tam = sizeof de;
                // A timeout or error returns a negative value, so nothing is sent and the flag is
                // checked again. The contents of a datagram are never looked at.
                if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&de), &tam) < 0) continue;
                // Every datagram gets all replies, in order, sent to its sender's address and
                // port. With two replies, one request yields two answers.
                for (const auto& r : respostas_)
                    ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&de), tam);
            }
        });
    }
    // The order matters: set the flag, join, then close, so the thread never reads from a closed
    // descriptor.
    ~RespondedorFalso() {
        parar_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    std::vector<std::string> respostas_;
    // Stays -1 until the socket has been made in the host's namespace.
    int fd_ = -1;
    std::atomic<bool> parar_{false};
    std::thread thread_;
};

std::unique_ptr<Agente> agente_em(const Hospedeiro* host) {
    qeltest::OpcoesAgente opcoes;
    opcoes.servidores = "10.77.0.1";
    if (host) opcoes.netns = host->ns();
    auto agente = std::make_unique<Agente>(opcoes);
    EXPECT_TRUE(agente->iniciar()) << agente->err();
    return agente;
}

// Addresses become dotted strings so they can be sorted and compared with literals.
std::vector<std::string> textos(const std::vector<boost::asio::ip::address>& enderecos) {
    std::vector<std::string> out;
    for (const auto& e : enderecos) out.push_back(e.to_string());
    return out;
}

TEST(Discovery, FindsRemoteAgentsOnceAndIgnoresLocalAndMalformedAnswers) {
    Segmento segmento("br0", "10.77.0.1/24");
    Hospedeiro a, b, c, d;
    segmento.ligar(a, "eth0", "10.77.0.2/24");
    segmento.ligar(a, "eth1", "10.77.0.3/24");  // the same agent reachable twice
    segmento.ligar(b, "eth0", "10.77.0.4/24");
    segmento.ligar(c, "eth0", "10.77.0.5/24");
    segmento.ligar(d, "eth0", "10.77.0.6/24");
    auto agente_a = agente_em(&a);
    auto agente_b = agente_em(&b);
    auto agente_local = agente_em(nullptr);  // on the server itself
    RespondedorFalso com_newline(c, {"QELUPSCLIENT\n"});
    RespondedorFalso corrigido(d, {"QELUPSCLIENT\n", "QELUPSCLIENT"});

    QEL::Server::Discoverer discoverer;
    CerrCapture err;
    const auto inicio = std::chrono::steady_clock::now();
    discoverer.search();
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    const std::string texto = err.text();

    auto achados = textos(discoverer.ip_addresses());
    std::sort(achados.begin(), achados.end());
    EXPECT_EQ(achados, (std::vector<std::string>{"10.77.0.2", "10.77.0.4", "10.77.0.6"})) << texto;
    // The search listens for a fixed window, so it lasts at least 4 s even though the answers
    // arrive sooner.
    EXPECT_GE(duracao, 4s);
    EXPECT_NE(texto.find("[DEBUG-SVR] Resposta de interface local ignorada\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("[DEBUG-SVR] Resposta recebida de 10.77.0.1\n"), std::string::npos) << texto;
    EXPECT_GE(qeltest::occurrences(texto, "[DEBUG-SVR] Resposta repetida ignorada\n"), 1) << texto;
    // Two malformed answers: the single reply from C and the first reply from D.
    EXPECT_EQ(qeltest::occurrences(texto, "[DEBUG-SVR] Ignorando pacote malformado\n"), 2) << texto;
    EXPECT_EQ(qeltest::occurrences(texto, "[DEBUG-SVR] Adicionando interface remota "), 3) << texto;
    EXPECT_NE(texto.find("[DEBUG-SVR] Adicionando interface remota 10.77.0.2\n"), std::string::npos) << texto;
    // Agent A got the request on both of its interfaces.
    EXPECT_EQ(qeltest::occurrences(agente_a->err(), "[DEBUG-CLI] Pacote recebido de 10.77.0.1"), 2) << agente_a->err();
    EXPECT_EQ(qeltest::occurrences(agente_b->err(), "[DEBUG-CLI] Pacote recebido de 10.77.0.1"), 1) << agente_b->err();

    // A discoverer searches once.
    const auto antes = std::chrono::steady_clock::now();
    discoverer.search();
    // Well under the 4 s window, which shows that no second round of listening ran.
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 1s);
    EXPECT_EQ(discoverer.ip_addresses().size(), 3u);
}

TEST(Discovery, AnInterfaceThatIsDownDoesNotStopTheSearch) {
    // An address on an interface that is down: no route to its broadcast.
    qeltest::ip({"link add name parado0 type veth peer name parado1", "addr add 10.88.0.1/24 brd + dev parado0"});
    Segmento segmento("br0", "10.77.0.1/24");
    Hospedeiro b;
    segmento.ligar(b, "eth0", "10.77.0.4/24");
    auto agente_b = agente_em(&b);
    QEL::Server::Discoverer discoverer;
    CerrCapture err;
    ASSERT_NO_THROW(discoverer.search());
    EXPECT_EQ(textos(discoverer.ip_addresses()), std::vector<std::string>{"10.77.0.4"}) << err.text();
    EXPECT_NE(err.text().find("[DEBUG-SVR] Falha ao enviar pedido para 10.88.0.255: "), std::string::npos)
        << err.text();
}

// With nobody answering, stderr must stay empty: a missing answer produces no debug line.
TEST(Discovery, WithNoAgentTheSearchEndsEmptyAfterFourSeconds) {
    Segmento segmento("br0", "10.77.0.1/24");
    Hospedeiro a;
    segmento.ligar(a, "eth0", "10.77.0.2/24");
    QEL::Server::Discoverer discoverer;
    CerrCapture err;
    const auto inicio = std::chrono::steady_clock::now();
    discoverer.search();
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 4s);
    EXPECT_TRUE(discoverer.ip_addresses().empty());
    EXPECT_EQ(err.text(), "");
    // Every IPv4 address of the host is listed, the loopback's included.
    std::vector<std::string> proprios;
    for (const auto& i : discoverer.interfaces()) proprios.push_back(i->address.to_string() + "/" + i->broadcast.to_string());
    std::sort(proprios.begin(), proprios.end());
    EXPECT_EQ(proprios, (std::vector<std::string>{"10.77.0.1/10.77.0.255", "127.0.0.1/127.0.0.1"}))
        << "the loopback reports its own address where others report the broadcast";
    EXPECT_TRUE(discoverer.is_local_interface(boost::asio::ip::make_address("127.0.0.1")));
    EXPECT_FALSE(discoverer.is_local_interface(boost::asio::ip::make_address("10.77.0.2")));
}

TEST(Discovery, NewClientsLeaveOutTheRegisteredOnesByAddressOrName) {
    // A private view of /etc/hosts for this test, where "agente-c" names
    // host C; nothing outside this process sees it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // Making / recursively private keeps the bind mount below from spreading back to the mounts
    // outside this test.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    qeltest::TempDir hosts_dir;
    qeltest::write_file(hosts_dir.file("hosts"), "127.0.0.1 localhost\n10.77.0.6 agente-c\n");
    // The bind mount makes this process's name lookups read the test's file instead of the system
    // one.
    ASSERT_EQ(::mount(hosts_dir.file("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);

    Segmento segmento("br0", "10.77.0.1/24");
    Hospedeiro a, b, c;
    segmento.ligar(a, "eth0", "10.77.0.2/24");
    segmento.ligar(b, "eth0", "10.77.0.4/24");
    segmento.ligar(c, "eth0", "10.77.0.6/24");
    auto agente_a = agente_em(&a);
    auto agente_b = agente_em(&b);
    auto agente_c = agente_em(&c);

    qeltest::BancoClientes banco(true);  // the seeded "localhost" stays
    banco.registrar("10.77.0.4");
    banco.registrar("agente-c");
    banco.registrar("nao-existe.invalid");
    CerrCapture err;
    const auto novos = QEL::DB::Model::ClienteList::find_new_clients(banco.mapper());
    EXPECT_EQ(textos(novos), std::vector<std::string>{"10.77.0.2"}) << err.text();
    EXPECT_NE(err.text().find("cliente 'nao-existe.invalid' nao resolvido"), std::string::npos) << err.text();
}

} // namespace
