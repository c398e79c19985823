/*
 * Parses notification-recipient addresses into trap receivers and flags near-misses.
 * ler_receptor_trap tries the bracketed IPv6 form first, then bare IPv6, then IPv4 with an
 * optional port, and relies on the inet_pton helpers and porta for validation.
 * parece_receptor_trap is only a character screen, used to decide which rejected addresses get
 * reported.
 */
#include "qel/snmp/snmp_receptor.hpp"

#include <arpa/inet.h>

namespace QEL {

namespace {

bool ipv4(const std::string& text) {
    in_addr a;
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool ipv6(const std::string& text) {
    in6_addr a;
    return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::optional<std::uint16_t> porta(const std::string& text) {
    // At most five digits, so the accumulator cannot overflow before the range check; "99999"
    // passes here and is rejected below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned long valor = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        valor = valor * 10 + static_cast<unsigned>(c - '0');
    }
    if (valor < 1 || valor > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(valor);
}

} // namespace

std::optional<ReceptorTrap> ler_receptor_trap(const std::string& endereco) {
    if (!endereco.empty() && endereco.front() == '[') {
        const auto fim = endereco.find(']');
        if (fim == std::string::npos) return std::nullopt;
        // For "[::1]:8162", fim is 4, ip is "::1" and resto is ":8162".
        const std::string ip = endereco.substr(1, fim - 1);
        if (!ipv6(ip)) return std::nullopt;
        const std::string resto = endereco.substr(fim + 1);
        if (resto.empty()) return ReceptorTrap{ip, 162};
        if (resto[0] != ':') return std::nullopt;
        auto p = porta(resto.substr(1));
        if (!p) return std::nullopt;
        return ReceptorTrap{ip, *p};
    }
    // Bare IPv6 is tried before splitting at the first colon, because "::1" would otherwise split
    // into an empty IPv4 part.
    if (ipv6(endereco)) return ReceptorTrap{endereco, 162};
    const auto dois_pontos = endereco.find(':');
    const std::string ip = endereco.substr(0, dois_pontos);
    if (!ipv4(ip)) return std::nullopt;
    if (dois_pontos == std::string::npos) return ReceptorTrap{ip, 162};
    auto p = porta(endereco.substr(dois_pontos + 1));
    if (!p) return std::nullopt;
    return ReceptorTrap{ip, *p};
}

bool parece_receptor_trap(const std::string& endereco) {
    if (endereco.find_first_of(".:") == std::string::npos) return false;
    return endereco.find_first_not_of("0123456789abcdefABCDEF.:[]") == std::string::npos;
}

} // namespace QEL
