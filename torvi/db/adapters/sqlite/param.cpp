/*
 * Binds values to one parameter of a prepared statement. The parameter's index is resolved before
 * each bind, and any failing bind code becomes an exception carrying the engine's text.
 */
#include "torvi/db/adapters/sqlite/param.hpp"

#include <sqlite3.h>

#include "torvi/db/adapters/sqlite/exception.hpp"

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

Param::Param(sqlite3* db, sqlite3_stmt* stmt, std::string name)
    : db_(db), stmt_(stmt), name_(std::move(name))
{
}

// The position is stored as the index, so get_index returns it without a lookup; the "?N" name is
// never used to look anything up.
Param::Param(sqlite3* db, sqlite3_stmt* stmt, int position)
    : db_(db), stmt_(stmt), index_(position), name_("?" + std::to_string(position))
{
}

int Param::get_index() const
{
    if (index_ != -1)
        return index_;
    const int index = sqlite3_bind_parameter_index(stmt_, name_.c_str());
    // The engine answers 0 for a name the statement does not have, since real parameter indexes
    // start at 1.
    if (index == 0)
        throw Exception("Parameter '" + name_ + "' does not exist");
    return index;
}

void Param::bind(int value)
{
    Exception::check_bind(db_, sqlite3_bind_int(stmt_, get_index(), value));
}

void Param::bind(double value)
{
    Exception::check_bind(db_, sqlite3_bind_double(stmt_, get_index(), value));
}

void Param::bind(const std::string& value)
{
    // The engine keeps its own copy, so the caller's string may go away
    // before the statement is stepped.
    Exception::check_bind(db_, sqlite3_bind_text(stmt_, get_index(), value.c_str(), -1, SQLITE_TRANSIENT));
}

void Param::bind_null()
{
    Exception::check_bind(db_, sqlite3_bind_null(stmt_, get_index()));
}

}}}} // namespace Torvi::DB::Adapters::SQLite
