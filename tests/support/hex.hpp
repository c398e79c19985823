#pragma once
// Byte strings written as "FF 05 01 06 FE" in test tables and messages, and
// packed hex digits read from the tests' peers.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/ups/protocol/bytes.hpp"

namespace qeltest {

inline std::vector<std::uint8_t> hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        std::size_t used = 0;
        const unsigned long value = std::stoul(token, &used, 16);
        if (used != token.size() || value > 0xFF)
            throw std::invalid_argument("bad hex byte: " + token);
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// Bytes written as hex digits without spaces ("48656c6c6f"), as peers of the
// tests (the SMTP server) report what they received.
inline std::string bytes_from_packed_hex(const std::string& text)
{
    if (text.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits: " + text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        std::size_t used = 0;
        const unsigned long value = std::stoul(pair, &used, 16);
        if (used != 2)
            throw std::invalid_argument("bad hex byte: " + pair);
        out.push_back(static_cast<char>(value));
    }
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes)
{
    return QEL::UPS::Protocol::hex_texto(bytes);
}

} // namespace qeltest
