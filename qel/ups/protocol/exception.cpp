#include "qel/ups/protocol/exception.hpp"

#include <utility>

namespace QEL {
namespace UPS {
namespace Protocol {

Exception::Exception(std::string text) : text_(std::move(text)) {}

const char* Exception::what() const noexcept { return text_.c_str(); }

} // namespace Protocol
} // namespace UPS
} // namespace QEL
