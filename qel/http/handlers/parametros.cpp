#include "qel/http/handlers/parametros.hpp"

#include <limits>

namespace QEL { namespace HTTP { namespace Handlers {

int to_int(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) throw std::invalid_argument("not an integer: '" + text + "'");
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') throw std::invalid_argument("not an integer: '" + text + "'");
    long long v = std::stoll(text);  // std::out_of_range for absurd lengths
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw std::out_of_range("integer out of range: '" + text + "'");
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
