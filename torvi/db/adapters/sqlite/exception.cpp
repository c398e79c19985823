/*
 * Builds the SQLite layer's exceptions, prefixing every text with "SQLite: ", and turns result
 * codes into fixed texts through a table indexed by the primary code, with the two stepping codes
 * answered separately.
 */
#include "torvi/db/adapters/sqlite/exception.hpp"

#include <sqlite3.h>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

namespace {

const char* const unknown_error = "Unknown error";

// Texts of the primary result codes 0..26; 0 is not an error and has none.
const char* const code_messages[] = {
    unknown_error,
    "SQL error or missing database",
    "Internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite3_interrupt()",
    "Some kind of disk I/O error occurred",
    "The database disk image is malformed",
    "NOT USED. Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "NOT USED. Database lock protocol error",
    "Database is empty",
    "The database schema changed",
    "String or BLOB exceeds size limit",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Uses OS features not supported on host",
    "Authorization denied",
    "Auxiliary database format error",
    "2nd parameter to sqlite3_bind out of range",
    "File opened that is not a database file",
};

// The table holds 27 entries, so valid indexes run from 0 to 26; the bound is derived from the
// array itself and follows it should entries be added.
const int code_message_count = static_cast<int>(sizeof(code_messages) / sizeof(code_messages[0]));

const std::string prefix = "SQLite: ";

} // namespace

Exception::Exception(const std::string& message) : message_(prefix + message) {}

// sqlite3_errmsg(nullptr) answers "out of memory", which is what a failed
// allocation of the handle means.
Exception::Exception(sqlite3* db) : message_(prefix + sqlite3_errmsg(db)) {}

const char* Exception::get_error_code_message(int code)
{
    // Codes 100 (ROW) and 101 (DONE) lie past the table, so they are checked on their own; any
    // other negative or out-of-range code gets the fallback text.
    if (code >= 0 && code < code_message_count)
        return code_messages[code];
    if (code == SQLITE_ROW)
        return "sqlite3_step() has another row ready";
    if (code == SQLITE_DONE)
        return "sqlite3_step() has finished executing";
    return unknown_error;
}

// Takes the handle's current error text rather than the code's fixed text, so the message
// describes the failure the engine just reported for that bind.
void Exception::check_bind(sqlite3* db, int code)
{
    if (code != SQLITE_OK)
        throw Exception(db);
}

}}}} // namespace Torvi::DB::Adapters::SQLite
