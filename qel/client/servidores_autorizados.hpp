#pragma once
#include <string>
#include <vector>

namespace QEL { namespace Client {

// The servers allowed to command the agent, from "[servidor] enderecos":
// addresses and host names separated by blanks. Names are resolved once,
// when the list is built; an entry that does not resolve is left out and
// reported. An empty list allows nobody.
class ServidoresAutorizados {
public:
    // `avisar` receives one Portuguese line per entry that was left out.
    template <typename Avisar>
    ServidoresAutorizados(const std::string& enderecos, Avisar avisar) {
        for (const std::string& entrada : separar(enderecos)) {
            std::string erro;
            if (!adicionar(entrada, erro)) avisar(erro);
        }
    }
    explicit ServidoresAutorizados(const std::string& enderecos)
        : ServidoresAutorizados(enderecos, [](const std::string&) {}) {}

    // Whether a request from this address (its text form, IPv4 or IPv6; an
    // IPv4 address seen through an IPv6 socket as ::ffff:a.b.c.d counts as
    // a.b.c.d) comes from an allowed server.
    bool permite(const std::string& endereco) const;
    bool vazio() const { return enderecos_.empty(); }
    // The allowed addresses in canonical text form, in the order listed.
    const std::vector<std::string>& enderecos() const { return enderecos_; }

    // The entries of the setting: split at blanks and tabs, empty ones dropped.
    static std::vector<std::string> separar(const std::string& texto);
    // The canonical text of an address literal, or "" when `texto` is not one.
    static std::string canonico(const std::string& texto);

private:
    bool adicionar(const std::string& entrada, std::string& erro);

    std::vector<std::string> enderecos_;
};

}} // namespace QEL::Client
