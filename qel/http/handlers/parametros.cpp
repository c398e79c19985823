/*
 * Reads request parameters as strings and as strict integers. to_int checks the characters itself
 * before calling std::stoll, so text that stoll would partly accept is refused. It then narrows
 * the result from long long to int with a range check. The find_param overloads differ in what
 * they do when the parameter is absent and in how a bad value is reported.
 */
#include "qel/http/handlers/parametros.hpp"

#include <limits>

#include "torvi/excerpt.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

int to_int(const std::string& text) {
    // The text came from outside: quoted escaped and bounded, so a NUL
    // cannot cut the message short nor a long value make it long.
    const auto citado = [&] { return "'" + Torvi::excerpt(text) + "'"; };
    std::size_t i = 0;
    // One leading sign is allowed; an empty text, or a sign alone, is refused on the next line.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) throw std::invalid_argument("not an integer: " + citado());
    // Only digits may follow, so "12a", " 12" and "1.5" all raise invalid_argument.
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') throw std::invalid_argument("not an integer: " + citado());
    long long v = 0;
    try {
        // An overflow inside stoll is rethrown as out_of_range, with the quoted text in the
        // message.
        v = std::stoll(text);
    } catch (const std::out_of_range&) {
        throw std::out_of_range("integer out of range: " + citado());
    }
    // For example, "3000000000" fits a long long but exceeds 2147483647, so it is refused.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw std::out_of_range("integer out of range: " + citado());
    return static_cast<int>(v);
}

std::string find_param(const Params& params, const std::string& name, const std::string& def) {
    auto it = params.find(name);
    return it == params.end() ? def : it->second;
}

int find_param(const Params& params, const std::string& name, const char* label, int def) {
    auto it = params.find(name);
    if (it == params.end()) return def;
    try {
        return to_int(it->second);
    } catch (const std::logic_error&) {
        throw ParamError(label);
    }
}

int find_param(const Params& params, const std::string& name, int def) {
    auto it = params.find(name);
    return it == params.end() ? def : to_int(it->second);
}

int find_param(const Params& params, const std::string& name) {
    auto it = params.find(name);
    if (it == params.end()) throw ParamError(name.c_str());
    return to_int(it->second);
}

}}} // namespace QEL::HTTP::Handlers
