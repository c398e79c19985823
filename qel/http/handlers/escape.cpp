/*
 * Escapes text for HTML pages and links byte by byte. texto_pagina runs html_escape first and then
 * replaces "$".
 */
#include "qel/http/handlers/escape.hpp"

#include <cctype>

namespace QEL { namespace HTTP { namespace Handlers {

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned char keeps c >> 4 within the hex table, so byte 0xE9 becomes
    // "%E9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string texto_pagina(const std::string& text) {
    const std::string escaped = html_escape(text);
    std::string out;
    out.reserve(escaped.size());
    // This runs after html_escape, so the "&" of "&#36;" is not escaped again into "&amp;#36;".
    for (char c : escaped) {
        if (c == '$')
            out += "&#36;";
        else
            out += c;
    }
    return out;
}

}}} // namespace QEL::HTTP::Handlers
