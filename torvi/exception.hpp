#pragma once
#include <stdexcept>
#include <string>

namespace Torvi {

// The general library's error: one text, returned unchanged by what().
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace Torvi
