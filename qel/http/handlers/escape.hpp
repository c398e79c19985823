#pragma once
#include <string>

// How text from a request or the database goes into a page. Pages are
// ISO-8859-1; bytes above 127 pass unchanged.
namespace QEL { namespace HTTP { namespace Handlers {

// & < > " ' as character references.
std::string html_escape(const std::string& text);
// Everything but letters, digits and -_.~ as %XX, for values in links.
std::string url_encode(const std::string& text);

// Text for a template macro: HTML-escaped, and with "$" written as "&#36;".
// Macros are replaced in name order, each searched from the start of the
// page, so a "$NAME$" inside an earlier macro's text would otherwise be
// taken for the later macro's place.
std::string texto_pagina(const std::string& text);

}}} // namespace QEL::HTTP::Handlers
