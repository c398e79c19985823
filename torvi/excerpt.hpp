#pragma once
#include <cstddef>
#include <string>

namespace Torvi {

// How much of an outside text a log line may carry.
constexpr std::size_t excerpt_bytes = 200;

// A text that came from outside (a request target, a parameter, an error
// message quoting them) made fit for one line of a log: at most `limit`
// bytes of it, every byte outside printable ASCII (line breaks, escape
// sequences, NUL, Latin-1 letters) and the backslash itself written as
// "\xNN", so the line can neither be split nor colour the terminal of the
// administrator reading it; when cut, the note " [... N bytes]" gives the
// full size.
std::string excerpt(const std::string& text, std::size_t limit = excerpt_bytes);

} // namespace Torvi
