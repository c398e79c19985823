#pragma once
#include <stdexcept>
#include <string>

struct sqlite3;

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

// Every failure of the SQLite layer. The text always starts with "SQLite: ".
class Exception : public std::exception {
public:
    explicit Exception(const std::string& message);
    // Takes the engine's current error text for that handle.
    explicit Exception(sqlite3* db);

    const char* what() const noexcept override { return message_.c_str(); }

    // Fixed English text of a primary result code; unknown codes give "Unknown error".
    static const char* get_error_code_message(int code);

    // Throws Exception(db) when a bind call returned a non-zero code.
    static void check_bind(sqlite3* db, int code);

private:
    std::string message_;
};

}}}} // namespace Torvi::DB::Adapters::SQLite
