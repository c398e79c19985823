// The page links of the history lists.
#include "qel/http/handlers/paginator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using QEL::HTTP::Handlers::paginator;

// Builds the expected markup of one page link: an anchor to url?page=n plus extra, then an &nbsp;
// separator. extra must begin with '&' to stay a separate query parameter.
std::string link(const std::string& url, int n, const std::string& text, const std::string& extra = "") {
    return "<a href=\"" + url + "?page=" + std::to_string(n) + extra + "\">" + text + "</a>&nbsp;";
}

// 45 records at 20 per page make 3 pages. On page 1 the back arrows and "1" are plain text, and
// ">>" ends the output with no &nbsp;.
TEST(Paginator, FirstOfThreePages) {
    EXPECT_EQ(paginator("/log", 1, 45, 20, ""),
              "&lt;&lt;&nbsp;&lt;&nbsp;"
              "1&nbsp;" +
                  link("/log", 2, "2") + link("/log", 3, "3") + link("/log", 2, "&gt;") +
                  "<a href=\"/log?page=3\">&gt;&gt;</a>");
}

// On the last page the back arrows link to pages 1 and 2, and the forward arrows are plain text.
// extra rides along in every link.
TEST(Paginator, LastPageHasNoForwardLinksAndKeepsTheExtraText) {
    const std::string extra = "&tipo_evento=6";
    EXPECT_EQ(paginator("/eventos", 3, 45, 20, extra),
              link("/eventos", 1, "&lt;&lt;", extra) + link("/eventos", 2, "&lt;", extra) +
                  link("/eventos", 1, "1", extra) + link("/eventos", 2, "2", extra) + "3&nbsp;" +
                  "&gt;&nbsp;&gt;&gt;");
}

// Which numbers the window shows for 400 records (20 pages).
TEST(Paginator, WindowOfTenNumbers) {
    // The window is page-4 to page+5, kept within 1..10 at the start and 11..20 at the end. For
    // example, page 6 shows 2 to 11.
    struct Case {
        int page, first, last;
    } cases[] = {{1, 1, 10}, {3, 1, 10}, {5, 1, 10}, {6, 2, 11}, {12, 8, 17}, {15, 11, 20}, {18, 11, 20}, {20, 11, 20}};
    for (const auto& c : cases) {
        const std::string out = paginator("/dados", c.page, 400, 20, "");
        // Each of the 20 numbers must appear exactly when it lies inside the window.
        for (int n = 1; n <= 20; ++n) {
            const std::string number = std::to_string(n);
            // The current page is plain text between two "&nbsp;", the others links.
            const bool present = n == c.page ? out.find("&nbsp;" + number + "&nbsp;") != std::string::npos
                                             : out.find("\">" + number + "</a>") != std::string::npos;
            EXPECT_EQ(present, n >= c.first && n <= c.last) << "page " << c.page << " number " << n << "\n" << out;
        }
    }
}

// With 0 records no numbers are printed, ">" links to page 2 and ">>" links to page 0.
TEST(Paginator, NoRecords) {
    EXPECT_EQ(paginator("/log", 1, 0, 20, ""),
              "&lt;&lt;&nbsp;&lt;&nbsp;" + link("/log", 2, "&gt;") + "<a href=\"/log?page=0\">&gt;&gt;</a>");
}

} // namespace
