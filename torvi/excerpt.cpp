/*
 * Truncates and escapes outside text for a log line; each escaped byte grows to four characters,
 * so the output can be longer than the limit.
 */
#include "torvi/excerpt.hpp"

namespace Torvi {

std::string excerpt(const std::string& text, std::size_t limit) {
    static const char hex[] = "0123456789abcdef";
    const std::size_t kept = text.size() < limit ? text.size() : limit;
    std::string out;
    out.reserve(kept + 16);
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // The note gives the full input size: with 250 bytes and a limit of 200, it reads " [... 250
    // bytes]".
    if (kept < text.size()) out += " [... " + std::to_string(text.size()) + " bytes]";
    return out;
}

} // namespace Torvi
