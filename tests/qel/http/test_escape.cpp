// How text from a request or the database goes into a page.
#include "qel/http/handlers/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using QEL::HTTP::Handlers::html_escape;
using QEL::HTTP::Handlers::texto_pagina;
using QEL::HTTP::Handlers::url_encode;

TEST(Escaping, HtmlAndUrl) {
    EXPECT_EQ(html_escape("<script>alert('x\"&')</script>"),
              "&lt;script&gt;alert(&#39;x&quot;&amp;&#39;)&lt;/script&gt;");
    EXPECT_EQ(html_escape("Tens\xe3o"), "Tens\xe3o");
    EXPECT_EQ(url_encode("01/02/2026 a&b=c\"<"), "01%2F02%2F2026%20a%26b%3Dc%22%3C");
    EXPECT_EQ(url_encode("abc-_.~"), "abc-_.~");
}

// Text for a template macro: escaped, and no "$" left to be taken for a
// macro's place.
TEST(Escaping, PageText) {
    struct Case {
        const char* legend;
        std::string text;
        std::string page;
    } cases[] = {
        {"plain", "Sala 2", "Sala 2"},
        {"a macro's name", "$CONTENT$", "&#36;CONTENT&#36;"},
        {"markup and a dollar", "<b>R$ 5</b>", "&lt;b&gt;R&#36; 5&lt;/b&gt;"},
        {"ISO-8859-1 passes", "Tens\xe3o", "Tens\xe3o"},
    };
    for (const auto& c : cases) EXPECT_EQ(texto_pagina(c.text), c.page) << c.legend;
}


} // namespace
