#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace QEL {

// A TCP connection to a client agent: an open, blocking socket descriptor,
// or the reason there is none. Owns the descriptor until liberar().
class ConexaoCliente {
public:
    ConexaoCliente() = default;
    static ConexaoCliente aberta(int fd);
    static ConexaoCliente falha(std::string erro);
    ~ConexaoCliente();
    ConexaoCliente(ConexaoCliente&& outra) noexcept;
    ConexaoCliente& operator=(ConexaoCliente&& outra) noexcept;
    ConexaoCliente(const ConexaoCliente&) = delete;
    ConexaoCliente& operator=(const ConexaoCliente&) = delete;

    bool aberta() const { return fd_ >= 0; }
    // The descriptor, handed over to the caller (-1 when there is none).
    int liberar();
    // Why the connection failed: "Timeout" when the time ran out, otherwise
    // the system's text ("Connection refused", a name not found...).
    const std::string& erro() const { return erro_; }

private:
    int fd_ = -1;
    std::string erro_;
};

// Opens connections to client agents on a thread of its own, all attempts
// of a fan-out waiting together, each bounded by its own time limit. A
// silent or unreachable client thus costs no worker of the pool while it
// times out, and the reachable ones are served meanwhile.
class ConectorClientes {
public:
    using Entrega = std::function<void(ConexaoCliente)>;

    ConectorClientes();
    // stop().
    ~ConectorClientes();
    ConectorClientes(const ConectorClientes&) = delete;
    ConectorClientes& operator=(const ConectorClientes&) = delete;

    // Ends the thread; attempts still open are dropped without delivery.
    // Safe to call twice.
    void stop();

    // Resolves `host` (an address or a name), connects to `porta` and hands
    // the outcome to `entrega` on the connector's thread, at the latest when
    // `prazo` has passed. `entrega` must not block.
    void conectar(const std::string& host, unsigned short porta, std::chrono::milliseconds prazo,
                  Entrega entrega);

    // The same attempt on the caller's thread, for a single client.
    static ConexaoCliente conectar_agora(const std::string& host, unsigned short porta,
                                         std::chrono::milliseconds prazo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace QEL
