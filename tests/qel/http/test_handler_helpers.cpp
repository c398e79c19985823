// The page framework's pure helpers: paginator, parameters, escaping.
#include <gtest/gtest.h>

#include "qel/http/handlers/handler.hpp"

namespace {

using QEL::HTTP::Handlers::Handler;
using QEL::HTTP::Handlers::ParamError;

// Builds the expected markup of one page link: an anchor to url?page=n with extra appended
// verbatim, then an &nbsp; separator. extra must therefore start with '&', e.g. "&tipo_evento=6"
// gives "?page=3&tipo_evento=6".
std::string link(const std::string& url, int n, const std::string& text, const std::string& extra = "") {
    return "<a href=\"" + url + "?page=" + std::to_string(n) + extra + "\">" + text + "</a>&nbsp;";
}

// 45 records at 20 per page make 3 pages. On page 1 both back arrows are plain text, as is "1".
// ">" links to page 2, and ">>" links to page 3 with no trailing &nbsp;.
TEST(Paginator, FirstOfThreePages) {
    EXPECT_EQ(Handler::paginator("/log", 1, 45, 20, ""),
              "&lt;&lt;&nbsp;&lt;&nbsp;"
              "1&nbsp;" +
                  link("/log", 2, "2") + link("/log", 3, "3") + link("/log", 2, "&gt;") +
                  "<a href=\"/log?page=3\">&gt;&gt;</a>");
}

// On page 3 of 3 the back arrows link to pages 1 and 2, and the forward arrows are plain text.
// Every link carries the extra query text.
TEST(Paginator, LastPageHasNoForwardLinksAndKeepsTheExtraText) {
    const std::string extra = "&tipo_evento=6";
    EXPECT_EQ(Handler::paginator("/eventos", 3, 45, 20, extra),
              link("/eventos", 1, "&lt;&lt;", extra) + link("/eventos", 2, "&lt;", extra) +
                  link("/eventos", 1, "1", extra) + link("/eventos", 2, "2", extra) + "3&nbsp;" +
                  "&gt;&nbsp;&gt;&gt;");
}

// Which numbers the window shows for 400 records (20 pages).
TEST(Paginator, WindowOfTenNumbers) {
    // For each current page, the first and last numbers the window must show. The window is page-4
    // to page+5 (page 12 gives 8 to 17), clamped to 1..10 at the start and 11..20 at the end.
    struct Case {
        int page, first, last;
    } cases[] = {{1, 1, 10}, {3, 1, 10}, {5, 1, 10}, {6, 2, 11}, {12, 8, 17}, {15, 11, 20}, {18, 11, 20}, {20, 11, 20}};
    for (const auto& c : cases) {
        const std::string out = Handler::paginator("/dados", c.page, 400, 20, "");
        // Every number from 1 to 20 is checked both ways: inside the window it must appear,
        // outside it must not.
        for (int n = 1; n <= 20; ++n) {
            const std::string number = std::to_string(n);
            // The current page is plain text between two "&nbsp;", the others links.
            const bool present = n == c.page ? out.find("&nbsp;" + number + "&nbsp;") != std::string::npos
                                             : out.find("\">" + number + "</a>") != std::string::npos;
            EXPECT_EQ(present, n >= c.first && n <= c.last) << "page " << c.page << " number " << n << "\n" << out;
        }
    }
}

// With 0 records no page numbers are printed. ">" still links to page 2, and ">>" links to page 0.
TEST(Paginator, NoRecords) {
    EXPECT_EQ(Handler::paginator("/log", 1, 0, 20, ""),
              "&lt;&lt;&nbsp;&lt;&nbsp;" + link("/log", 2, "&gt;") + "<a href=\"/log?page=0\">&gt;&gt;</a>");
}

TEST(FindParam, TextAndIntegerOverloads) {
    // " 4" (leading space) and "+5" (explicit sign) probe how strict the integer parse is: the
    // sign is accepted, the space is refused.
    const QEL::HTTP::Handlers::Params p = {{"page", "3"}, {"neg", "-12"}, {"x", "x"}, {"sp", " 4"}, {"plus", "+5"}};
    EXPECT_EQ(Handler::find_param(p, "x", std::string("d")), "x");
    EXPECT_EQ(Handler::find_param(p, "nada", std::string("d")), "d");
    // The overloads are: text with default, int with default, int without default, and int with an
    // error message and default.
    EXPECT_EQ(Handler::find_param(p, "page", 1), 3);
    EXPECT_EQ(Handler::find_param(p, "nada", 1), 1);
    EXPECT_EQ(Handler::find_param(p, "neg", 0), -12);
    EXPECT_EQ(Handler::find_param(p, "plus", 0), 5);
    EXPECT_EQ(Handler::find_param(p, "page"), 3);
    EXPECT_EQ(Handler::find_param(p, "page", "Pagina", 1), 3);
    // Overload 3 fails with the conversion error, not ParamError.
    EXPECT_THROW(Handler::find_param(p, "x", 1), std::invalid_argument);
    EXPECT_THROW(Handler::find_param(p, "sp", 1), std::invalid_argument);
    try {
        // "x" is present but not a number, so this overload turns the conversion failure into a
        // ParamError carrying the given message.
        Handler::find_param(p, "x", "Intervalo invalido", 1);
        ADD_FAILURE();
    } catch (const ParamError& e) {
        EXPECT_STREQ(e.what(), "Intervalo invalido");
    }
    try {
        // With no default, a missing parameter raises a ParamError whose text is the parameter's
        // name.
        Handler::find_param(p, "id");
        ADD_FAILURE();
    } catch (const ParamError& e) {
        EXPECT_STREQ(e.what(), "id");
    }
    // Eleven digits exceed int's range, so the error is out_of_range rather than invalid_argument.
    EXPECT_THROW(Handler::find_param({{"n", "99999999999"}}, "n", 0), std::out_of_range);
}

TEST(Escaping, HtmlAndUrl) {
    // All five HTML-special characters (<, >, ', " and &) become entities.
    EXPECT_EQ(Handler::html_escape("<script>alert('x\"&')</script>"),
              "&lt;script&gt;alert(&#39;x&quot;&amp;&#39;)&lt;/script&gt;");
    // A byte above 127 passes through html_escape unchanged.
    EXPECT_EQ(Handler::html_escape("Tens\xe3o"), "Tens\xe3o");
    // Slash, space, &, =, " and < are percent-encoded, and a space becomes %20, not '+'. The
    // unreserved -_.~ stay as they are.
    EXPECT_EQ(Handler::url_encode("01/02/2026 a&b=c\"<"), "01%2F02%2F2026%20a%26b%3Dc%22%3C");
    EXPECT_EQ(Handler::url_encode("abc-_.~"), "abc-_.~");
}

} // namespace
