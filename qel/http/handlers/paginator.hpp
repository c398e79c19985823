#pragma once
#include <string>

namespace QEL { namespace HTTP { namespace Handlers {

// Page links of the history lists, without line breaks: "<<" and "<" to
// the first and the previous page, a window of at most ten page numbers
// around `page` (the current one without a link), ">" and ">>" to the next
// and the last. Links are `url`?page=N followed by `extra` as it is
// (callers build it with url_encode()d values).
std::string paginator(const std::string& url, int page, int total, int per_page, const std::string& extra);

}}} // namespace QEL::HTTP::Handlers
