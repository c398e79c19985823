/*
 * Test clients for a telnet server: ConexaoTelnet speaks raw TCP and keeps every byte, and
 * TelnetReal runs the telnet program on a pseudo-terminal and keeps what it shows. Both read
 * through ler_de into one growing buffer and hand out its unconsumed part with procurar, which
 * moves a consumed offset forward only when the awaited text is found. Waiting calls take a
 * deadline, and reads poll up to it. A read of zero bytes or an I/O error marks the stream as
 * ended for good.
 */
#include "support/telnet_cliente.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qeltest {

namespace {

using Relogio = std::chrono::steady_clock;

int ms_ate(Relogio::time_point limite) {
    // Rounded up so poll never wakes before the limit: 2.7 ms left truncates to 2 and returns 3,
    // while a past limit gives 0, a poll that does not block.
    const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now()).count();
    return falta < 0 ? 0 : static_cast<int>(falta) + 1;
}

// One read of what `fd` has, waiting at most until `limite`; false at the
// end of the stream.
bool ler_de(int fd, std::string& destino, Relogio::time_point limite, bool& fim) {
    if (fim) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms_ate(limite));
    // A timeout or poll error reads nothing but is not an end; callers check the clock and loop.
    if (r <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        destino.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // An interrupted read is retried by the caller's loop rather than treated as an end.
    if (n < 0 && errno == EINTR) return true;
    fim = true;  // EOF, or EIO on a pty whose other side closed
    return false;
}

// Example: texto "ok> x> ", consumido 0, alvo "> ": found at 2, so it returns "ok> " and leaves
// consumido at 4, and the next search starts at "x> ".
std::optional<std::string> procurar(std::string& texto, std::size_t& consumido, const std::string& alvo) {
    const auto pos = texto.find(alvo, consumido);
    if (pos == std::string::npos) return std::nullopt;
    std::string parte = texto.substr(consumido, pos + alvo.size() - consumido);
    consumido = pos + alvo.size();
    return parte;
}

} // namespace

ConexaoTelnet::ConexaoTelnet(unsigned short porta, std::chrono::milliseconds espera) {
    const auto limite = Relogio::now() + espera;
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(porta);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        // A fresh socket for each try; the one whose connect failed is closed first.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket()");
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0) return;
        ::close(fd_);
        fd_ = -1;
        // The deadline is checked only after a failed attempt, so even a zero wait tries once;
        // retries come every 20 ms.
        if (Relogio::now() > limite)
            throw std::runtime_error("nenhum servidor telnet na porta " + std::to_string(porta));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ConexaoTelnet::ConexaoTelnet(const std::string& endereco_ipv6, unsigned short porta, std::chrono::milliseconds espera) {
    const auto limite = Relogio::now() + espera;
    sockaddr_in6 endereco{};
    endereco.sin6_family = AF_INET6;
    endereco.sin6_port = htons(porta);
    // Parsed once, before the retry loop, so a malformed address fails at once rather than after
    // the whole wait.
    if (::inet_pton(AF_INET6, endereco_ipv6.c_str(), &endereco.sin6_addr) != 1)
        throw std::runtime_error("endereco IPv6 invalido: " + endereco_ipv6);
    for (;;) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket()");
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0) return;
        ::close(fd_);
        fd_ = -1;
        if (Relogio::now() > limite)
            throw std::runtime_error("nenhum servidor telnet em [" + endereco_ipv6 + "]:" + std::to_string(porta));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ConexaoTelnet::~ConexaoTelnet() {
    if (fd_ >= 0) ::close(fd_);
}

void ConexaoTelnet::enviar(const std::string& bytes) {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE for the whole
        // test process; send may write only part, so the loop continues from feito.
        const ssize_t n = ::send(fd_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send() falhou");
        feito += static_cast<std::size_t>(n);
    }
}

bool ConexaoTelnet::ler(Relogio::time_point limite) { return ler_de(fd_, recebido_, limite, fim_); }

std::optional<std::string> ConexaoTelnet::ate(const std::string& texto, std::chrono::milliseconds timeout) {
    const auto limite = Relogio::now() + timeout;
    for (;;) {
        if (auto parte = procurar(recebido_, consumido_, texto)) return parte;
        // One last search after the deadline or the end, since the final read may have brought the
        // text.
        if (Relogio::now() >= limite || !ler(limite)) return procurar(recebido_, consumido_, texto);
    }
}

std::string ConexaoTelnet::durante(std::chrono::milliseconds espera) {
    const auto limite = Relogio::now() + espera;
    // Reads until the deadline or the end, then returns everything unconsumed, including what
    // earlier calls left.
    while (Relogio::now() < limite && ler(limite)) {
    }
    std::string parte = recebido_.substr(consumido_);
    consumido_ = recebido_.size();
    return parte;
}

bool ConexaoTelnet::fechada(std::chrono::milliseconds timeout) {
    const auto limite = Relogio::now() + timeout;
    while (!fim_ && Relogio::now() < limite) ler(limite);
    return fim_;
}

bool ConexaoTelnet::negociar(const std::string& banner) {
    // Waits for the server's opening offer before sending the client's requests; false if it never
    // comes.
    if (!ate("\xff\xfb\x01")) return false;
    enviar("\xff\xfd\x01\xff\xfd\x03");
    return ate(banner).has_value();
}

// Only the sending side closes: the server reads an end, while its replies can still be read here.
void ConexaoTelnet::fechar() { ::shutdown(fd_, SHUT_WR); }

TelnetReal::TelnetReal(unsigned short porta) {
    // Built before the fork, so the child only sets its environment and execs.
    const std::string argumento = std::to_string(porta);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty() falhou");
    // In the child execl replaces the process; if it fails, _exit(127) ends the child without
    // running the test's exit handlers.
    if (pid_ == 0) {
        // A plain terminal and no personal settings of whoever runs the tests.
        ::setenv("TERM", "dumb", 1);
        ::setenv("HOME", "/nonexistent", 1);
        ::execl("/usr/bin/telnet", "telnet", "127.0.0.1", argumento.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TelnetReal::~TelnetReal() {
    // Killed and reaped so no zombie is left; pid_ is -1 once terminou has reaped it, so no other
    // process is signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void TelnetReal::digitar(const std::string& texto) {
    // One byte at a time, as typed: telnet sends each at once in character
    // mode.
    for (char c : texto) {
        // Writing to the master is input on telnet's terminal, the same as keystrokes.
        if (::write(master_, &c, 1) != 1) throw std::runtime_error("escrita no terminal do telnet falhou");
    }
}

bool TelnetReal::ler(Relogio::time_point limite) {
    std::string bruto;
    const bool ok = ler_de(master_, bruto, limite, fim_);
    // Carriage returns are dropped as they arrive, so tela_ and the consumido_ offsets only ever
    // count the kept characters.
    for (char c : bruto)
        if (c != '\r') tela_ += c;
    return ok;
}

std::optional<std::string> TelnetReal::esperar(const std::string& texto, std::chrono::milliseconds timeout) {
    const auto limite = Relogio::now() + timeout;
    for (;;) {
        if (auto parte = procurar(tela_, consumido_, texto)) return parte;
        if (Relogio::now() >= limite || !ler(limite)) return procurar(tela_, consumido_, texto);
    }
}

bool TelnetReal::terminou(std::chrono::milliseconds timeout) {
    const auto limite = Relogio::now() + timeout;
    while (Relogio::now() < limite) {
        int status;
        // WNOHANG only checks; between checks the loop reads for up to 50 ms, which keeps
        // collecting what telnet shows.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // What it showed last is still in the terminal.
            for (;;) {
                const std::size_t antes = tela_.size();
                // Drains until a 50 ms read adds nothing or the terminal ends.
                if (!ler(Relogio::now() + std::chrono::milliseconds(50)) || tela_.size() == antes) break;
            }
            return true;
        }
        ler(std::min(limite, Relogio::now() + std::chrono::milliseconds(50)));
    }
    return false;
}

} // namespace qeltest
