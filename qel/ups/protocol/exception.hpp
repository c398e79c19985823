#ifndef QEL_UPS_PROTOCOL_EXCEPTION_HPP
#define QEL_UPS_PROTOCOL_EXCEPTION_HPP

#include <exception>
#include <string>

namespace QEL {
namespace UPS {
namespace Protocol {

// Error of the whole UPS protocol namespace. Its texts are shown to users as
// they are (console, web command page), so they are Portuguese.
class Exception : public std::exception {
public:
    explicit Exception(std::string text);
    const char* what() const noexcept override;

private:
    std::string text_;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
