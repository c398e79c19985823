#pragma once
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

// One named parameter (":name") of a prepared statement.
class Param {
public:
    Param(sqlite3* db, sqlite3_stmt* stmt, std::string name);
    // A positional parameter ("?"), numbered from 1; never looked up by name.
    Param(sqlite3* db, sqlite3_stmt* stmt, int position);

    // Index of the parameter; throws "Parameter ':x' does not exist" when the
    // statement has no such parameter. Resolved again on every call.
    int get_index() const;

    void bind(int value);
    void bind(double value);
    void bind(const std::string& value);
    void bind(const char* value) { bind(std::string(value)); }
    void bind_null();

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    int index_ = -1;
    std::string name_;
};

// Hands out the Param of a statement for a name such as ":id".
class Params {
public:
    Params(sqlite3* db = nullptr, sqlite3_stmt* stmt = nullptr) : db_(db), stmt_(stmt) {}
    Param operator[](const std::string& name) const { return Param(db_, stmt_, name); }
    // The positional parameter number `position` (from 1).
    Param at(int position) const { return Param(db_, stmt_, position); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}}}} // namespace Torvi::DB::Adapters::SQLite
