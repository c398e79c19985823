#pragma once
#include <stdexcept>
#include <string>

#include "torvi/http/session.hpp"

// Typed access to the parameters of a request.
namespace QEL { namespace HTTP { namespace Handlers {

using Torvi::HTTP::Params;

// A request parameter that a page could not use; the text names it.
class ParamError : public std::exception {
public:
    explicit ParamError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// The value, or `def` when absent.
std::string find_param(const Params& params, const std::string& name, const std::string& def);
// `def` when absent; a value that is not an integer throws ParamError(label).
int find_param(const Params& params, const std::string& name, const char* label, int def);
// `def` when absent; a value that is not an integer throws as to_int().
int find_param(const Params& params, const std::string& name, int def);
// Absent: ParamError(name); a value that is not an integer throws as
// to_int().
int find_param(const Params& params, const std::string& name);

// Strict decimal integer with an optional sign; throws
// std::invalid_argument otherwise (std::out_of_range when too large).
int to_int(const std::string& text);

}}} // namespace QEL::HTTP::Handlers
