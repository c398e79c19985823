#include "torvi/db/adapters/sqlite/statement.hpp"

#include <sqlite3.h>

#include <string>

#include "torvi/db/adapters/sqlite/exception.hpp"

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

Statement::Handle::~Handle()
{
    sqlite3_finalize(stmt);
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<Lock> lock)
    : db_(db), lock_(std::move(lock)), params_(db, stmt)
{
    // Own the prepared statement at once; should the allocation fail the
    // statement is finalised here instead of leaking.
    try {
        handle_ = std::make_shared<Handle>(stmt);
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
}

bool Statement::step()
{
    columns_.clear();
    const int code = sqlite3_step(handle_->stmt);
    if (code == SQLITE_ROW) {
        create_columns();
        return true;
    }
    if (code == SQLITE_DONE)
        return false;
    throw Exception(Exception::get_error_code_message(code));
}

void Statement::create_columns()
{
    sqlite3_stmt* stmt = handle_->stmt;
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (name == nullptr)
            throw Exception(db_);
        auto column = std::make_shared<Column>();
        column->index = i;
        column->name = name;
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            // The 32-bit read on purpose: wider values keep their low 32 bits.
            column->value = sqlite3_column_int(stmt, i);
            break;
        case SQLITE_FLOAT:
            column->value = sqlite3_column_double(stmt, i);
            break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const int bytes = sqlite3_column_bytes(stmt, i);
            column->value = text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
            break;
        }
        default:
            // NULL, and BLOB, which this layer does not support.
            break;
        }
        columns_.add(std::move(column));
    }
}

}}}} // namespace Torvi::DB::Adapters::SQLite
