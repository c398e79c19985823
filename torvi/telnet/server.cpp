/*
 * Runs a telnet listener on a Boost.Asio acceptor driven by one background thread, and serves each
 * accepted connection synchronously inside the accept handler, so the loop is busy for a whole
 * session and later clients wait in the kernel backlog. Session I/O goes through CanalSocket,
 * which uses recv, send and poll on the raw descriptor rather than Asio. One eventfd, shared by
 * the server and the CanalSocket of each session, is the stop signal: stop() writes it, which ends
 * any poll wait and keeps the accept handler from re-arming, and start() drains it before running
 * the loop again. A mutex serializes start() and stop().
 */
#include "torvi/telnet/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>

#include "torvi/exception.hpp"
#include "torvi/telnet/canal.hpp"
#include "torvi/telnet/handler.hpp"
#include "torvi/telnet/session.hpp"
#include "torvi/texto.hpp"

namespace Torvi { namespace Telnet {

namespace {

using Relogio = Canal::Relogio;
namespace asio = boost::asio;
using asio::ip::tcp;

// Milliseconds for poll() until `limite` (-1 without one), rounded up so a
// wait never ends before its limit.
int espera_ms(Canal::Limite limite) {
    // No limit means poll waits indefinitely.
    if (!limite) return -1;
    const auto falta = *limite - Relogio::now();
    // A limit already passed gives 0, so poll only checks readiness.
    if (falta <= Relogio::duration::zero()) return 0;
    // Rounding up turns 1.2 ms left into 2 ms; the cap keeps the cast within int, and callers
    // compare against the clock again, so a capped wait simply repeats.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(falta).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// A connected socket in non-blocking mode, every wait in poll() beside the
// server's stop descriptor, which ends any wait once written.
class CanalSocket final : public Canal {
public:
    CanalSocket(int fd, int parar_fd, std::string endereco)
        : fd_(fd), parar_fd_(parar_fd), endereco_(std::move(endereco)) {}

    // recv is tried before any poll, so data already queued returns at once; poll is used only
    // when recv would block.
    Leitura ler(std::string& destino, Limite limite) override {
        for (;;) {
            if (parando()) return Leitura::fim;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                destino.append(buffer, static_cast<std::size_t>(n));
                return Leitura::dados;
            }
            // Zero bytes means the peer closed the connection.
            if (n == 0) return Leitura::fim;
            if (errno == EINTR) continue;
            // Any other error ends the read the same way as a close.
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Leitura::fim;
            const int r = esperar(POLLIN, limite);
            if (r < 0) return Leitura::fim;
            // A zero from esperar may be an interrupted or capped wait, so only the clock decides
            // whether the deadline passed; otherwise the loop retries recv.
            if (r == 0 && limite && Relogio::now() >= *limite) return Leitura::prazo;
        }
    }

    bool escrever(const std::string& bytes, Limite limite) override {
        std::size_t feito = 0;
        while (feito < bytes.size()) {
            if (parando()) return false;
            // A partial send advances feito and loops. MSG_NOSIGNAL turns a write to a closed peer
            // into an error return instead of a SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
            if (n > 0) {
                feito += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const int r = esperar(POLLOUT, limite);
            if (r < 0) return false;
            if (r == 0 && limite && Relogio::now() >= *limite) return false;
        }
        return true;
    }

    // Polls only the stop descriptor, so client input stays unread; returns true once the full
    // duration has passed.
    bool pausar(std::chrono::milliseconds duracao) override {
        const auto fim = Relogio::now() + duracao;
        for (;;) {
            pollfd p{parar_fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, espera_ms(fim));
            // Readiness here can only be the stop descriptor, so the pause is cut short.
            if (r > 0) return false;
            if (r < 0 && errno != EINTR) return false;
            if (Relogio::now() >= fim) return true;
        }
    }

    std::string endereco_remoto() const override { return endereco_; }

private:
    // Zero-timeout check; the eventfd is never read here, so once written it stays readable until
    // start() drains it.
    bool parando() const {
        pollfd p{parar_fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // 1 when the socket is ready, 0 on time-out or interruption, -1 when
    // the server stops or poll fails.
    int esperar(short eventos, Limite limite) {
        pollfd p[2] = {{fd_, eventos, 0}, {parar_fd_, POLLIN, 0}};
        const int r = ::poll(p, 2, espera_ms(limite));
        if (r < 0) return errno == EINTR ? 0 : -1;
        if (r == 0) return 0;
        // Stop takes precedence when the socket and the stop descriptor are both ready.
        if (p[1].revents) return -1;
        return 1;
    }

    int fd_;
    int parar_fd_;
    std::string endereco_;
};

} // namespace

struct Server::Impl {
    Impl(unsigned short port, std::string banner_, Handler& handler_, Opcoes opcoes_)
        : banner(std::move(banner_)), handler(handler_), opcoes(std::move(opcoes_)), acceptor(io) {
        try {
            tcp::endpoint endpoint(asio::ip::make_address(opcoes.endereco), port);
            boost::system::error_code sem_ipv6;
            // The error-code overload lets a failed IPv6 open fall back: only the unspecified "::"
            // retries as IPv4 on the same port, while a specific IPv6 address rethrows.
            acceptor.open(endpoint.protocol(), sem_ipv6);
            if (sem_ipv6 && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
                endpoint = tcp::endpoint(tcp::v4(), port);
                acceptor.open(endpoint.protocol());
            } else if (sem_ipv6) {
                throw boost::system::system_error(sem_ipv6);
            }
            // Dual stack: IPv4 clients arrive as ::ffff:a.b.c.d.
            if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
            // Lets a restarted server bind the port while old connections are still in TIME_WAIT.
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen(asio::socket_base::max_listen_connections);
            fechar_na_execucao(acceptor.native_handle());
        } catch (const boost::system::system_error& e) {
            // An unparsable endereco also ends here, since make_address throws system_error.
            throw Torvi::Exception("porta TCP " + std::to_string(port) + ": " + e.code().message());
        }
        // Non-blocking so the drain loop in start() ends with EAGAIN instead of blocking.
        parar_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (parar_fd < 0) throw Torvi::Exception("Torvi::Telnet::Server: eventfd falhou");
    }

    ~Impl() { ::close(parar_fd); }

    // Programs the server starts (the update installer) must not inherit
    // the port or a client's connection.
    static void fechar_na_execucao(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

    bool parando() const {
        pollfd p{parar_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void aceitar() {
        // A fresh socket each time; the previous one was already closed by servir().
        conexao = std::make_unique<tcp::socket>(io);
        acceptor.async_accept(*conexao, [this](const boost::system::error_code& erro) {
            // An abort comes from stop()'s cancel; returning without re-arming leaves the loop
            // with no work, so io.run() returns. Other accept errors skip the client but keep
            // accepting.
            if (erro == asio::error::operation_aborted || parando()) return;
            if (!erro) servir();
            aceitar();
        });
    }

    void servir() {
        fechar_na_execucao(conexao->native_handle());
        std::string endereco;
        boost::system::error_code ignorado;
        // The client may already be gone; the address then stays empty.
        const auto remoto = conexao->remote_endpoint(ignorado);
        if (!ignorado) {
            // An IPv4 client through the dual-stack socket is named a.b.c.d,
            // as on an IPv4 socket.
            const auto a = remoto.address();
            endereco = a.is_v6() && a.to_v6().is_v4_mapped()
                           ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                           : a.to_string();
        }
        // CanalSocket depends on EAGAIN to know when to poll, which needs non-blocking mode.
        conexao->non_blocking(true, ignorado);
        CanalSocket canal(conexao->native_handle(), parar_fd, endereco);
        try {
            // The deadline counts from when the connection is served, not when it was accepted.
            // The Session constructor runs the negotiation and may throw.
            Session session(canal, banner, Session::Prazo{Relogio::now() + opcoes.prazo_inicial, opcoes.aviso_prazo});
            handler.handle(session);
        } catch (const std::exception& e) {
            // A session cut short by stop() is no failure.
            if (!parando()) Torvi::Diagnostico() << "Torvi::Telnet::Server::run(): " << e.what();
        }
        // Runs however the session ended, including after an exception.
        conexao->shutdown(tcp::socket::shutdown_both, ignorado);
        conexao->close(ignorado);
    }

    std::string banner;
    Handler& handler;
    Opcoes opcoes;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::unique_ptr<tcp::socket> conexao;  // touched only on the loop's thread
    int parar_fd = -1;
    std::mutex mutex;  // start() and stop()
    std::thread thread;
};

Server::Server(unsigned short port, std::string banner, Handler& handler, Opcoes opcoes)
    : impl_(std::make_unique<Impl>(port, std::move(banner), handler, std::move(opcoes))) {}

Server::Server(unsigned short port, std::string banner, Handler& handler)
    : Server(port, std::move(banner), handler, Opcoes()) {}

Server::~Server() { stop(); }

void Server::start() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A second start() while running does nothing.
    if (impl_->thread.joinable()) return;
    std::uint64_t valor;
    // Drains a stop left by an earlier stop(), which would otherwise end the new run at once.
    while (::read(impl_->parar_fd, &valor, sizeof valor) > 0) {
    }
    // run() returned after the previous stop and left the context stopped; restart() allows it to
    // run again.
    impl_->io.restart();
    // Queued before the thread starts, so run() has work and does not return immediately.
    impl_->aceitar();
    // The raw Impl pointer stays valid because the destructor calls stop(), which joins before
    // impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] {
        try {
            impl->io.run();
        } catch (const std::exception& e) {
            // The thread then ends but stays joinable, so start() is a no-op until stop() joins
            // it.
            Torvi::Diagnostico() << "Torvi::Telnet::Server::run(): " << e.what();
        }
    });
}

void Server::stop() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->thread.joinable()) return;
    // The session (if any) returns from its wait at once; the loop then
    // runs the cancellation and, with no work left, returns.
    const std::uint64_t um = 1;
    // Wakes any wait in the current session's CanalSocket and makes the accept handler stop
    // re-arming.
    [[maybe_unused]] const auto escrito = ::write(impl_->parar_fd, &um, sizeof um);
    // The cancel runs on the loop thread, after any session in progress returns, so the acceptor
    // is never touched from two threads.
    asio::post(impl_->io, [impl = impl_.get()] {
        boost::system::error_code ignorado;
        impl->acceptor.cancel(ignorado);
    });
    impl_->thread.join();
    // Released only after the join, because only the loop's thread touches conexao.
    impl_->conexao.reset();
}

// With port 0, gives the port the system chose.
unsigned short Server::porta() const { return impl_->acceptor.local_endpoint().port(); }

}} // namespace Torvi::Telnet
