#ifndef QEL_TOOLS_UPSSIM_NUMBER_HPP
#define QEL_TOOLS_UPSSIM_NUMBER_HPP

#include <charconv>
#include <cmath>
#include <string>

namespace QEL {
namespace UPSSim {

// A finite decimal number spanning the whole text, independent of the locale.
inline bool parse_number(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+')
        ++first;
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

} // namespace UPSSim
} // namespace QEL

#endif
