#ifndef QEL_UPS_PROTOCOL_BYTES_HPP
#define QEL_UPS_PROTOCOL_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QEL {
namespace UPS {
namespace Protocol {

// A payload or a whole frame as it travels on the serial line.
using Bytes = std::vector<std::uint8_t>;

// The bytes as the traces and logs show them: "FF 09 01 FE" (upper-case
// hex, one space between bytes, nothing for no bytes).
inline std::string hex_texto(const std::uint8_t* dados, std::size_t n)
{
    static const char digitos[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digitos[dados[i] >> 4];
        out += digitos[dados[i] & 15];
    }
    return out;
}

inline std::string hex_texto(const Bytes& bytes) { return hex_texto(bytes.data(), bytes.size()); }

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
