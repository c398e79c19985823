#pragma once
#include <memory>
#include <mutex>

#include "torvi/db/adapters/sqlite/column.hpp"
#include "torvi/db/adapters/sqlite/param.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

// One prepared statement and its current row. Copies share the prepared
// statement and the connection lock; the last copy to go finalises the
// statement and releases the lock, so keep statements short-lived.
class Statement {
public:
    struct Handle {
        explicit Handle(sqlite3_stmt* s) : stmt(s) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        sqlite3_stmt* stmt;
    };
    using Lock = std::unique_lock<std::recursive_mutex>;

    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<Lock> lock);

    // Empties the columns and steps once: true with a row read into
    // columns(), false when finished; any other result code throws.
    bool step();

    const Columns& columns() const { return columns_; }
    Params& params() { return params_; }
    sqlite3_stmt* handle() const { return handle_->stmt; }
    sqlite3* db() const { return db_; }

private:
    void create_columns();

    sqlite3* db_;
    // Declared before the handle so that it is released after it: the last
    // copy finalises the statement while it still holds the connection lock.
    std::shared_ptr<Lock> lock_;
    std::shared_ptr<Handle> handle_;
    Columns columns_;
    Params params_;
};

}}}} // namespace Torvi::DB::Adapters::SQLite
