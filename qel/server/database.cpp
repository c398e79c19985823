#include "qel/server/database.hpp"

#include "qel/db/mapper/consultas.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/server/consolidacao_wal.hpp"
#include "qel/db/migrator.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace QEL { namespace Server {

using Torvi::DB::Adapters::SQLite::Connection;

Database::Database(const std::string& path) : connection_(std::make_unique<Connection>(path)) {
    DB::Migrator::migrate(*connection_);
    // Write-ahead logging: a commit costs one sync of the log instead of a
    // journal file created, synced and deleted, which keeps the time from a
    // UPS frame to its stored event in the low milliseconds; readers (pages,
    // the console, a backup) no longer block the link's writes either. The
    // synchronous level stays FULL, so a committed event survives a power
    // cut.
    connection_->execute("PRAGMA journal_mode=WAL;");
    // Checkpoints run on a thread of their own (see ConsolidacaoWal), not
    // at the end of the UPS link's commits.
    connection_->execute("PRAGMA wal_autocheckpoint=0;");
    mapper_ = std::make_unique<DB::ORMapper<Connection>>(*connection_);
    consultas_ = std::make_unique<DB::Consultas>(path, conexoes_de_consulta);
    consolidacao_ = std::make_unique<ConsolidacaoWal>(
        path, [this](const std::function<void()>& acao) { consultas_->sem_emprestimos(acao); });
    consolidacao_->start();
}

Database::~Database() {
    consolidacao_.reset();
    consultas_.reset();
    mapper_.reset();
    connection_.reset();
}

}} // namespace QEL::Server
