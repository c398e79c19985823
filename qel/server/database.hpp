#pragma once
#include <memory>
#include <string>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite { class Connection; } } } }
namespace QEL { namespace DB { class BasicORMapper; } }

namespace QEL { namespace Server {

// The server's single database connection, migrated to the current schema
// before anything else uses it, and the object mapper over it.
class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Torvi::DB::Adapters::SQLite::Connection& connection() { return *connection_; }
    DB::BasicORMapper& mapper() { return *mapper_; }

private:
    std::unique_ptr<Torvi::DB::Adapters::SQLite::Connection> connection_;
    std::unique_ptr<DB::BasicORMapper> mapper_;
};

}} // namespace QEL::Server
