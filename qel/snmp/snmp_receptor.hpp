#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace QEL {

// Where the SNMP agent sends its traps: one notification recipient whose
// address is an IP address.
struct ReceptorTrap {
    std::string endereco; // numeric IPv4 or IPv6 address
    std::uint16_t porta = 162;

    bool operator==(const ReceptorTrap& o) const { return endereco == o.endereco && porta == o.porta; }
};

// Reads a recipient address as a trap receiver: "a.b.c.d", "a.b.c.d:port",
// an IPv6 address alone, or "[IPv6]:port"; the port is decimal, 1 to 65535,
// and 162 when absent. Anything else (e-mail addresses, telephone numbers,
// host names, octets above 255, ports out of range) is not a receiver.
std::optional<ReceptorTrap> ler_receptor_trap(const std::string& endereco);

// Addresses that look meant for a receiver (digits, dots, colons, brackets)
// but are not valid ones; the agent reports them instead of ignoring them.
bool parece_receptor_trap(const std::string& endereco);

} // namespace QEL
