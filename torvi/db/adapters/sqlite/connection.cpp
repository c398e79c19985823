#include "torvi/db/adapters/sqlite/connection.hpp"

#include <sqlite3.h>

#include "torvi/db/adapters/sqlite/exception.hpp"

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

Connection::Connection(const std::string& path, Mode mode)
{
    const int flags = mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The engine usually hands back a handle even on failure; it carries
        // the error text and must still be closed.
        Exception error(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    // Another process reading the file (a backup, an administrator's sqlite3
    // shell) holds its lock briefly; waiting for it beats losing a reading to
    // "The database file is locked".
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection()
{
    // close_v2 defers the close should a statement still be alive instead of
    // leaving the handle open for good.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Statement Connection::create_statement(const char* sql)
{
    auto lock = std::make_shared<Statement::Lock>(mutex_);
    sqlite3_stmt* stmt = nullptr;
    const int code = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw Exception(Exception::get_error_code_message(code));
    }
    return Statement(db_, stmt, std::move(lock));
}

void Connection::execute(const std::string& sql)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw Exception(text);
    }
}

int Connection::last_insert_rowid() const
{
    return static_cast<int>(sqlite3_last_insert_rowid(db_));
}

}}}} // namespace Torvi::DB::Adapters::SQLite
