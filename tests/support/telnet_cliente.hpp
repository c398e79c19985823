#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qeltest {

// A telnet client on a raw TCP socket, for the tests where the bytes on the
// wire matter: it sends exactly what it is given and keeps every byte it
// receives.
class ConexaoTelnet {
public:
    // Connects to 127.0.0.1 at `porta`, retrying for a while (the server
    // may still be starting).
    explicit ConexaoTelnet(unsigned short porta, std::chrono::milliseconds espera = std::chrono::seconds(10));
    // The same to an IPv6 address ("::1").
    ConexaoTelnet(const std::string& endereco_ipv6, unsigned short porta,
                  std::chrono::milliseconds espera = std::chrono::seconds(10));
    ~ConexaoTelnet();
    ConexaoTelnet(const ConexaoTelnet&) = delete;
    ConexaoTelnet& operator=(const ConexaoTelnet&) = delete;

    void enviar(const std::string& bytes);
    // Waits until `texto` was received after the bytes consumed so far;
    // returns what came up to and including it, and consumes that. Nothing
    // when the connection ends or time runs out first (then nothing is
    // consumed).
    std::optional<std::string> ate(const std::string& texto,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything received within `espera` (or until the connection ends),
    // consumed.
    std::string durante(std::chrono::milliseconds espera);
    // True when the server closed the connection within `timeout`; what
    // came before stays available to resto().
    bool fechada(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What was received and not consumed yet.
    std::string resto() const { return recebido_.substr(consumido_); }
    // Answers the opening negotiation like a character-mode client (DO
    // ECHO, DO SUPPRESS-GO-AHEAD) and waits for `banner`.
    bool negociar(const std::string& banner);
    // Half-closes the sending direction, as a client that leaves.
    void fechar();

private:
    // Reads once, waiting at most until `limite`; false at the end.
    bool ler(std::chrono::steady_clock::time_point limite);

    int fd_ = -1;
    bool fim_ = false;
    std::string recebido_;
    std::size_t consumido_ = 0;
};

// Debian's telnet program driven through a pseudo-terminal, as an operator
// would use it: what it shows is kept (without carriage returns, which the
// terminal adds), and text is typed into it.
class TelnetReal {
public:
    explicit TelnetReal(unsigned short porta);
    ~TelnetReal();
    TelnetReal(const TelnetReal&) = delete;
    TelnetReal& operator=(const TelnetReal&) = delete;

    // Types the text as it is ("\r" is the Enter key).
    void digitar(const std::string& texto);
    // Waits until `texto` is shown after what was consumed; returns what
    // was shown up to and including it, and consumes that.
    std::optional<std::string> esperar(const std::string& texto,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // True when telnet ended (the server closed the connection) within
    // `timeout`.
    bool terminou(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string resto() const { return tela_.substr(consumido_); }

private:
    bool ler(std::chrono::steady_clock::time_point limite);

    pid_t pid_ = -1;
    int master_ = -1;
    bool fim_ = false;
    std::string tela_;
    std::size_t consumido_ = 0;
};

} // namespace qeltest
