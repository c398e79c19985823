/*
 * Opens TCP connections to client agents. A `Tentativa` races a deadline timer against resolution
 * and connection, and its `entregar` hands the first outcome to the callback exactly once, then
 * cancels the rest. `ConectorClientes` owns an `io_context` served by one thread; `conectar` posts
 * each attempt onto that thread. `conectar_agora` runs the same attempt on a private loop on the
 * caller's thread. A delivered `ConexaoCliente` owns a blocking descriptor until `liberar` or its
 * destructor.
 */
#include "qel/computadores/conector_clientes.hpp"
#include "torvi/texto.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>
#include <unistd.h>

namespace QEL {

namespace asio = boost::asio;
using asio::ip::tcp;

ConexaoCliente ConexaoCliente::aberta(int fd) {
    ConexaoCliente c;
    c.fd_ = fd;
    return c;
}

ConexaoCliente ConexaoCliente::falha(std::string erro) {
    ConexaoCliente c;
    c.erro_ = std::move(erro);
    return c;
}

// Only a descriptor still owned is closed; after `liberar` or a move-from, `fd_` is -1.
ConexaoCliente::~ConexaoCliente() {
    if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so exactly one object closes it.
ConexaoCliente::ConexaoCliente(ConexaoCliente&& outra) noexcept : fd_(outra.fd_), erro_(std::move(outra.erro_)) {
    outra.fd_ = -1;
}

// The descriptor held before is closed first; self-assignment is skipped so it is not closed and
// then kept.
ConexaoCliente& ConexaoCliente::operator=(ConexaoCliente&& outra) noexcept {
    if (this != &outra) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = outra.fd_;
        erro_ = std::move(outra.erro_);
        outra.fd_ = -1;
    }
    return *this;
}

int ConexaoCliente::liberar() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// One attempt: resolve, connect, and a deadline over both. Whichever ends
// first delivers; the other completion finds `entregue` set.
class Tentativa : public std::enable_shared_from_this<Tentativa> {
public:
    Tentativa(asio::io_context& io, ConectorClientes::Entrega entrega)
        : resolver_(io), socket_(io), prazo_(io), entrega_(std::move(entrega)) {}

    // Must be called on an attempt owned by a `shared_ptr`: every handler captures `self`, which
    // keeps the attempt alive until its last pending handler has run or been dropped.
    void iniciar(const std::string& host, unsigned short porta, std::chrono::milliseconds prazo) {
        auto self = shared_from_this();
        prazo_.expires_after(prazo);
        prazo_.async_wait([self](const boost::system::error_code& error) {
            // The wait is aborted only by `entregar` cancelling it after another outcome has been
            // delivered.
            if (error == asio::error::operation_aborted) return;
            self->entregar(ConexaoCliente::falha("Timeout"));
        });
        // An address needs no resolver: the resolver works through one
        // background thread, where a slow name would hold up every other
        // client of the fan-out.
        boost::system::error_code erro;
        const asio::ip::address endereco = asio::ip::make_address(host, erro);
        if (!erro) {
            conectar({tcp::endpoint(endereco, porta)});
            return;
        }
        resolver_.async_resolve(host, std::to_string(porta),
                                [self](const boost::system::error_code& error, tcp::resolver::results_type r) {
                                    if (error) return self->entregar(ConexaoCliente::falha(error.message()));
                                    std::vector<tcp::endpoint> enderecos;
                                    for (const auto& entrada : r) enderecos.push_back(entrada.endpoint());
                                    self->conectar(enderecos);
                                });
    }

private:
    // A resolve that completed in the same loop turn as the deadline still arrives with success;
    // this check stops a connect from starting after delivery.
    void conectar(std::vector<tcp::endpoint> enderecos) {
        if (entregue_) return;
        auto self = shared_from_this();
        enderecos_ = std::move(enderecos);
        asio::async_connect(socket_, enderecos_, [self](const boost::system::error_code& error, const tcp::endpoint&) {
            if (error) return self->entregar(ConexaoCliente::falha(error.message()));
            boost::system::error_code e;
            // Releasing takes the descriptor out of `socket_`, so the close in `entregar` does not
            // close the connection being handed over.
            const int fd = self->socket_.release(e);
            if (e) return self->entregar(ConexaoCliente::falha(e.message()));
            // The exchange that follows uses blocking calls with timeouts.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            self->entregar(ConexaoCliente::aberta(fd));
        });
    }

    // Runs only on the loop's thread. After the first call it cancels the timer and resolver and
    // closes the socket, so the remaining handlers finish with errors and return at the
    // `entregue_` checks.
    void entregar(ConexaoCliente conexao) {
        if (entregue_) return;
        entregue_ = true;
        boost::system::error_code ignored;
        prazo_.cancel();
        resolver_.cancel();
        if (socket_.is_open()) socket_.close(ignored);
        // An exception from the callback is logged here so it never escapes into the loop's
        // `run()`.
        try {
            entrega_(std::move(conexao));
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "ConectorClientes::entregar(): " << e.what();
        }
    }

    tcp::resolver resolver_;
    std::vector<tcp::endpoint> enderecos_;
    tcp::socket socket_;
    asio::steady_timer prazo_;
    ConectorClientes::Entrega entrega_;
    bool entregue_ = false;
};

} // namespace

struct ConectorClientes::Impl {
    asio::io_context io;
    // Keeps `run()` from returning while no attempt is pending; `stop()` releases it.
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::thread thread;
};

ConectorClientes::ConectorClientes() : impl_(std::make_unique<Impl>()) {
    // An exception escaping a handler leaves `run()`; the loop enters it again so one failure does
    // not end the thread. It returns only when `run()` ends normally after `stop()`.
    impl_->thread = std::thread([this] {
        for (;;) {
            try {
                impl_->io.run();
                return;
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "ConectorClientes: " << e.what();
            }
        }
    });
}

ConectorClientes::~ConectorClientes() { stop(); }

// Calling this twice is harmless: resetting the guard again does nothing and the joined thread is
// no longer joinable.
void ConectorClientes::stop() {
    impl_->trabalho.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void ConectorClientes::conectar(const std::string& host, unsigned short porta, std::chrono::milliseconds prazo,
                                Entrega entrega) {
    // The attempt's objects belong to the loop's thread: it is started there.
    asio::post(impl_->io, [this, host, porta, prazo, entrega = std::move(entrega)]() mutable {
        std::make_shared<Tentativa>(impl_->io, std::move(entrega))->iniciar(host, porta, prazo);
    });
}

ConexaoCliente ConectorClientes::conectar_agora(const std::string& host, unsigned short porta,
                                                std::chrono::milliseconds prazo) {
    // A private loop with no thread of its own: handlers run only inside the `run_one()` calls
    // below.
    asio::io_context io;
    std::optional<ConexaoCliente> resultado;
    std::make_shared<Tentativa>(io, [&resultado](ConexaoCliente c) { resultado = std::move(c); })
        ->iniciar(host, porta, prazo);
    // Handlers run one at a time until a delivery fills `resultado`; `run_one()` returns 0 once
    // the loop has no work left.
    while (!resultado && io.run_one()) {
    }
    // If the loop runs out of work without any delivery, the result is reported as "Timeout".
    return resultado ? std::move(*resultado) : ConexaoCliente::falha("Timeout");
}

} // namespace QEL
