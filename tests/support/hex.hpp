#pragma once
// Byte strings written as "FF 05 01 06 FE" in test tables and messages.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

inline std::string to_hex(const std::vector<std::uint8_t>& bytes)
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

} // namespace qeltest
