#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/process.hpp"

#include "support/telnet_cliente.hpp"

// Talking to the real server's console over a raw socket.
namespace consoletest {

using namespace std::chrono_literals;

constexpr unsigned short kPorta = 2000;
const std::string kPrompt = "\r\n> ";

inline std::string sem_cr(std::string texto) {
    std::string out;
    for (char c : texto)
        if (c != '\r') out += c;
    return out;
}

// Waits until the console listens (read from /proc: a probing connection
// would take the single session).
inline bool esperar_console(std::chrono::milliseconds timeout = 20s) {
    char porta[8];
    std::snprintf(porta, sizeof porta, ":%04X ", kPorta);
    return qeltest::wait_for(
        [&] {
            // The console listens on one dual-stack socket (tcp6), or on
            // IPv4 alone where the kernel has no IPv6.
            for (const char* tabela : {"/proc/net/tcp6", "/proc/net/tcp"}) {
                std::ifstream tcp(tabela);
                std::string linha;
                while (std::getline(tcp, linha)) {
                    // local address, remote address, state 0A (listening)
                    const auto pos = linha.find(porta);
                    if (pos != std::string::npos && pos < 50 && linha.find(" 0A ") != std::string::npos)
                        return true;
                }
            }
            return false;
        },
        timeout);
}

// Logs in; the connection waits at the first command prompt (null when
// the login did not get there).
inline std::unique_ptr<qeltest::ConexaoTelnet> entrar(const std::string& usuario = "admin",
                                                      const std::string& senha = "tulpo") {
    auto c = std::make_unique<qeltest::ConexaoTelnet>(kPorta);
    if (!c->negociar("Usuario: ")) return nullptr;
    c->enviar(usuario + "\r\n");
    if (!c->ate("Senha: ")) return nullptr;
    c->enviar(senha + "\r\n");
    if (!c->ate("Comandos disponiveis:") || !c->ate(kPrompt)) return nullptr;
    return c;
}

// Types a line at the prompt; what the command wrote before the next
// prompt, its echo left out, with "\n" line ends. "<sem prompt>" and what
// came when the prompt did not.
inline std::string executar(qeltest::ConexaoTelnet& c, const std::string& linha,
                            std::chrono::milliseconds timeout = 20s) {
    c.enviar(linha + "\r\n");
    const auto parte = c.ate(kPrompt, timeout);
    if (!parte) return "<sem prompt>" + sem_cr(c.resto());
    std::string texto = parte->substr(0, parte->size() - kPrompt.size());
    const std::string eco = linha + "\r\n";
    if (texto.compare(0, eco.size(), eco) == 0) texto.erase(0, eco.size());
    return sem_cr(texto);
}

} // namespace consoletest
