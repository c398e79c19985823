/*
 * Builds the pagination bar of the history lists as one HTML string.
 */
#include "qel/http/handlers/paginator.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace QEL { namespace HTTP { namespace Handlers {

std::string paginator(const std::string& url, int page, int total, int per_page, const std::string& extra) {
    std::ostringstream out;
    // The page count is rounded up: 45 records at 20 a page give 3 pages, and 0 records give 0.
    const int pages = total <= 0 ? 0 : static_cast<int>(std::ceil(static_cast<double>(total) / per_page));
    auto link = [&](int n) { return "<a href=\"" + url + "?page=" + std::to_string(n) + extra + "\">"; };
    if (page == 1)
        out << "&lt;&lt;&nbsp;&lt;&nbsp;";
    else
        out << link(1) << "&lt;&lt;</a>&nbsp;" << link(page - 1) << "&lt;</a>&nbsp;";
    if (pages > 0) {
        const int count = std::min(pages, 10);
        int first;
        // A window of ten pages around the current one. With 30 pages: page 3 shows 1 to 10, page
        // 12 shows 8 to 17, and page 28 shows 21 to 30.
        if (pages <= 10 || page <= 5)
            first = 1;
        else if (page < pages - 4)
            first = page - 4;
        else
            first = pages - 9;
        for (int n = first; n < first + count; ++n) {
            if (n == page)
                out << n << "&nbsp;";
            else
                out << link(n) << n << "</a>&nbsp;";
        }
    }
    // On the last page, ">" and ">>" are written without links.
    if (page == pages)
        out << "&gt;&nbsp;&gt;&gt;";
    else
        out << link(page + 1) << "&gt;</a>&nbsp;" << link(pages) << "&gt;&gt;</a>";
    return out.str();
}

}}} // namespace QEL::HTTP::Handlers
