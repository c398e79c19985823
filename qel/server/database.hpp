#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite { class Connection; } } } }
namespace QEL { namespace DB { class BasicORMapper; class Consultas; } }

namespace QEL { namespace Server {

class ConsolidacaoWal;

// The server's read-write database connection, migrated to the current
// schema before anything else uses it, and the object mapper over it; and
// the read-only connections the web pages query through.
class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Torvi::DB::Adapters::SQLite::Connection& connection() { return *connection_; }
    DB::BasicORMapper& mapper() { return *mapper_; }
    DB::Consultas& consultas() { return *consultas_; }

    // Read-only connections for the pages: queries beyond this many at once
    // only share the two cores, and each connection keeps a page cache.
    static constexpr std::size_t conexoes_de_consulta = 4;

private:
    std::unique_ptr<Torvi::DB::Adapters::SQLite::Connection> connection_;
    std::unique_ptr<DB::BasicORMapper> mapper_;
    std::unique_ptr<DB::Consultas> consultas_;
    std::unique_ptr<ConsolidacaoWal> consolidacao_;
};

}} // namespace QEL::Server
