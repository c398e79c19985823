#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace Torvi { namespace Telnet {

// The connection under a session: bytes in and out, with every wait
// bounded, so that neither a silent client nor one that stops reading can
// hold the session (and with it the single-session server) for ever. The
// server gives sessions a socket; tests give them bytes from a table.
class Canal {
public:
    using Relogio = std::chrono::steady_clock;
    using Limite = std::optional<Relogio::time_point>;

    enum class Leitura {
        dados,  // bytes were appended
        fim,    // the client left, the connection failed, or it is being closed
        prazo,  // `limite` passed with nothing to read
    };

    virtual ~Canal() = default;

    // Appends what arrives to `destino`, waiting at most until `limite`
    // (for ever without one).
    virtual Leitura ler(std::string& destino, Limite limite) = 0;
    // Writes every byte; false when the connection ended or failed, or
    // `limite` passed first.
    virtual bool escrever(const std::string& bytes, Limite limite) = 0;
    // Waits for `duracao` without reading; false when the connection is
    // being closed meanwhile.
    virtual bool pausar(std::chrono::milliseconds duracao) = 0;
    // The client's address as text ("" when unknown).
    virtual std::string endereco_remoto() const = 0;
};

}} // namespace Torvi::Telnet
