/*
 * Converts text between UTF-8 and ISO-8859-1 and sends diagnostic lines to standard error. A
 * private validator measures one well-formed UTF-8 sequence at a position, and utf8_valido,
 * para_utf8 and para_latin1 all walk the text through it. latin1_em_utf8 turns one ISO-8859-1 byte
 * into one or two UTF-8 bytes. diagnostico passes every line through para_utf8 before writing it.
 */
#include "torvi/texto.hpp"

#include <iostream>

namespace Torvi { namespace Texto {

namespace {

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t sequencia_utf8(std::string_view texto, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c < 0x80) return 1;
    std::size_t seguintes;
    // Only the second byte gets a narrower range, for the leads E0, ED, F0 and F4; later bytes
    // only need the 10xxxxxx form. For example, E0 80 80 is rejected because 80 is below A0.
    unsigned char minimo = 0x80, maximo = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        seguintes = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        seguintes = 2;
        if (c == 0xE0) minimo = 0xA0;       // overlong
        else if (c == 0xED) maximo = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        seguintes = 3;
        if (c == 0xF0) minimo = 0x90;       // overlong
        else if (c == 0xF4) maximo = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // The lead needs `seguintes` bytes after it, so an "\xC3" at the end (one byte left, one
    // needed) gives 0 without reading past the end.
    if (texto.size() - i <= seguintes) return 0;
    for (std::size_t k = 1; k <= seguintes; ++k) {
        const unsigned char d = static_cast<unsigned char>(texto[i + k]);
        if (k == 1 ? (d < minimo || d > maximo) : (d & 0xC0) != 0x80) return 0;
    }
    return seguintes + 1;
}

void latin1_em_utf8(unsigned char c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // 0xE9 becomes 0xC0|3 = C3 and 0x80|0x29 = A9, giving C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool utf8_valido(std::string_view texto) {
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t n = sequencia_utf8(texto, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string latin1_para_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (const char c : latin1) latin1_em_utf8(static_cast<unsigned char>(c), out);
    return out;
}

std::string para_utf8(std::string_view texto) {
    std::string out;
    out.reserve(texto.size() + texto.size() / 8);
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t n = sequencia_utf8(texto, i);
        if (n == 0) {
            // A byte that starts no valid sequence is read as ISO-8859-1, and the scan goes on
            // from the next byte.
            latin1_em_utf8(static_cast<unsigned char>(texto[i]), out);
            ++i;
        } else {
            out.append(texto.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string para_latin1(std::string_view utf8) {
    // Text that is not well-formed UTF-8 is returned unchanged.
    if (!utf8_valido(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const unsigned char d = static_cast<unsigned char>(utf8[i + 1]);
            out += static_cast<char>(c == 0xC2 ? d : d + 0x40);
            ++i;
        } else if ((c & 0xC0) != 0x80) {
            // A character ISO-8859-1 does not have: one mark for all of it.
            out += '?';
        }
    }
    return out;
}

}} // namespace Torvi::Texto

namespace Torvi {

void diagnostico(std::string_view linha) {
    std::string texto = Texto::para_utf8(linha);
    // An empty line still goes out as "\n".
    if (texto.empty() || texto.back() != '\n') texto += '\n';
    // std::cerr is unbuffered: one write() of the whole line.
    std::cerr.write(texto.data(), static_cast<std::streamsize>(texto.size()));
    std::cerr.flush();
}

} // namespace Torvi
