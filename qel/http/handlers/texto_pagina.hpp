#pragma once
#include <string>

#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// Text from the database or the network for a template macro: HTML-escaped,
// and with "$" written as "&#36;". Macros are replaced in name order, each
// searched from the start of the page, so a "$NAME$" inside an earlier
// macro's text would otherwise be taken for the later macro's place.
inline std::string texto_pagina(const std::string& text) {
    const std::string escaped = Handler::html_escape(text);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '$')
            out += "&#36;";
        else
            out += c;
    }
    return out;
}

}}} // namespace QEL::HTTP::Handlers
