// The agent's answer to discovery datagrams, through its socket: the agent's
// responder runs on UDP 15629 of a network namespace of this program's own
// (the test runs it through qel_fuzz_netns_run), each input is sent to it as
// one datagram from a new loopback socket, and whatever the datagram holds,
// from nothing to 1500 bytes, the same 12 bytes come back from port 15629 to
// the port that sent it. An input of odd length goes twice in quick succession
// and gets two answers. A replay outside a namespace of its own needs the
// port free:
//
//   qel_fuzz_netns_run fuzz_qel_client_discoverer --repetir FILE
#include "fuzz/support/fuzz.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>

#include "qel/client/discoverer.hpp"

using fuzz::Bytes;
using QEL::Client::Discoverer;

namespace {

// Standard error for the driver's own thread only: the responder notes every
// datagram it receives there, from its own thread, thousands of lines that
// would bury the driver's report.
class SoDestaThread : public std::streambuf {
public:
    explicit SoDestaThread(std::streambuf* destino) : destino_(destino) {}

protected:
    int overflow(int c) override {
        if (std::this_thread::get_id() != dono_ || c == traits_type::eof()) return traits_type::not_eof(c);
        return destino_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (std::this_thread::get_id() != dono_) return n;
        return destino_->sputn(s, n);
    }
    int sync() override { return std::this_thread::get_id() != dono_ ? 0 : destino_->pubsync(); }

private:
    std::streambuf* destino_;
    const std::thread::id dono_ = std::this_thread::get_id();
};

sockaddr_in loopback(unsigned short porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta);
    return a;
}

// The responder, made at the first input and kept for the run.
struct Bancada {
    std::streambuf* const cerr_original = std::cerr.rdbuf();
    SoDestaThread filtro{cerr_original};
    std::unique_ptr<Discoverer> discoverer;

    Bancada() {
        std::cerr.rdbuf(&filtro);
        discoverer = std::make_unique<Discoverer>();
    }
    ~Bancada() {
        discoverer.reset();
        std::cerr.rdbuf(cerr_original);
    }
};

Bancada& bancada() {
    static Bancada b;
    return b;
}

// A loopback UDP socket on a port of the system's choosing, new for every
// input, so the answers go to many source ports.
class Origem {
public:
    Origem() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd_ >= 0);
        sockaddr_in a = loopback(0);
        FUZZ_CHECK(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        socklen_t n = sizeof a;
        FUZZ_CHECK(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0);
        FUZZ_CHECK(ntohs(a.sin_port) != Discoverer::porta);
    }
    ~Origem() { ::close(fd_); }
    Origem(const Origem&) = delete;
    Origem& operator=(const Origem&) = delete;

    void enviar(const Bytes& datagrama) {
        const sockaddr_in destino = loopback(Discoverer::porta);
        const ssize_t n = ::sendto(fd_, datagrama.data(), datagrama.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&destino), sizeof destino);
        FUZZ_CHECK(n == static_cast<ssize_t>(datagrama.size()));
    }

    // One answer on this socket: the 12 bytes, from the responder's port.
    void receber_resposta() {
        pollfd p{fd_, POLLIN, 0};
        FUZZ_CHECK(::poll(&p, 1, 5000) == 1); // an answer within 5 s
        char buffer[64];
        sockaddr_in de{};
        socklen_t n = sizeof de;
        const ssize_t recebido = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&de), &n);
        FUZZ_CHECK(recebido == 12);
        FUZZ_CHECK(std::string(buffer, 12) == Discoverer::resposta);
        FUZZ_CHECK(de.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
        FUZZ_CHECK(ntohs(de.sin_port) == Discoverer::porta);
    }

private:
    int fd_ = -1;
};

void executar(const Bytes& datagrama) {
    bancada();
    Origem origem;
    const int vezes = datagrama.size() % 2 == 1 ? 2 : 1;
    for (int i = 0; i < vezes; ++i) origem.enviar(datagrama);
    for (int i = 0; i < vezes; ++i) origem.receber_resposta();
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_client_discoverer";
    // A round trip through the kernel each: fewer than a parser's loop.
    alvo.iteracoes = 5000;
    alvo.tamanho_maximo = 1500;
    alvo.corpus = {fuzz::b("x"), fuzz::b(""), fuzz::b("QELUPSCLIENT"), Bytes(1400, 0xFF)};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
