#pragma once
#include <mutex>
#include <string>

#include "torvi/db/adapters/sqlite/statement.hpp"

struct sqlite3;

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

// One open database file. Every statement holds the recursive mutex for its
// whole life, so statements of different threads never interleave while one
// thread may still prepare a second statement.
class Connection {
public:
    enum class Mode {
        read_write,  // created if absent
        read_only,   // the file must exist; every write fails
    };

    // Opens the file; throws Exception with the engine's text, and no
    // handle is left open on failure. Separate connections have separate
    // mutexes: with the database in write-ahead-log mode a read-only
    // connection's queries neither wait for nor block another connection's
    // writes.
    explicit Connection(const std::string& path, Mode mode = Mode::read_write);

    // How long a statement waits for another process's lock on the file.
    static constexpr int busy_timeout_ms = 5000;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Statement create_statement(const char* sql);
    Statement create_statement(const std::string& sql) { return create_statement(sql.c_str()); }

    // Runs a multi-statement script under the mutex; an engine error throws
    // Exception with the engine's text.
    void execute(const std::string& sql);

    // Row id of the last INSERT on this connection (as a 32-bit integer).
    int last_insert_rowid() const;

    std::recursive_mutex& mutex() { return mutex_; }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

}}}} // namespace Torvi::DB::Adapters::SQLite
