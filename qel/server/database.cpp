#include "qel/server/database.hpp"

#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/migrator.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace QEL { namespace Server {

using Torvi::DB::Adapters::SQLite::Connection;

Database::Database(const std::string& path) : connection_(std::make_unique<Connection>(path)) {
    DB::Migrator::migrate(*connection_);
    mapper_ = std::make_unique<DB::ORMapper<Connection>>(*connection_);
}

Database::~Database() {
    mapper_.reset();
    connection_.reset();
}

}} // namespace QEL::Server
