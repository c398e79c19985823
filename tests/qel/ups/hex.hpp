/*
 * Converts test-table text to bytes and back: hex reads whitespace-separated base-16 tokens,
 * rejecting trailing junk or values above 0xFF, and to_hex prints two uppercase digits per byte
 * joined by single spaces, so to_hex(hex("ff 5")) gives "FF 05".
 */
#ifndef QEL_TESTS_UPS_HEX_HPP
#define QEL_TESTS_UPS_HEX_HPP

// Byte strings written as "FF 05 01 06 FE" in test tables.

#include "qel/ups/protocol/bytes.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

namespace QEL {
namespace Tests {

inline UPS::Protocol::Bytes hex(const std::string& text)
{
    UPS::Protocol::Bytes out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        std::size_t used = 0;
        const unsigned long value = std::stoul(token, &used, 16);
        // used catches a partly parsed token such as "5G"; a token with no digits at all already
        // makes stoul throw.
        if (used != token.size() || value > 0xFF)
            throw std::invalid_argument("bad hex byte: " + token);
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

inline std::string to_hex(const UPS::Protocol::Bytes& bytes)
{
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

} // namespace Tests
} // namespace QEL

#endif
