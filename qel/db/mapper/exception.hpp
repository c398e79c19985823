#pragma once
#include <stdexcept>
#include <string>

namespace QEL { namespace DB {

// Every failure of the object mapper itself (as opposed to the SQLite layer,
// whose errors pass through unchanged). what() returns the text as given.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}} // namespace QEL::DB
