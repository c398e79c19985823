#include "qel/server/database.hpp"

#include <iostream>

#include "qel/db/mapper/consultas.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/server/consolidacao_wal.hpp"
#include "qel/db/migrator.hpp"
#include "qel/server/arquivos_banco.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/texto.hpp"

#include <stdexcept>

namespace QEL { namespace Server {

using Torvi::DB::Adapters::SQLite::Connection;

namespace {

// Failures name the file: "SQLite: unable to open database file" alone does
// not say which one, nor what to do.
[[noreturn]] void falha_do_banco(const std::string& path, const std::exception& e) {
    throw std::runtime_error("banco de dados " + path + ": " + e.what() +
                             " (confira se o arquivo existe, \xc3\xa9 um banco SQLite e pode ser lido e gravado)");
}

std::unique_ptr<Connection> abrir(const std::string& path) {
    try {
        restringir_arquivos_banco(path);
        return std::make_unique<Connection>(path);
    } catch (const std::exception& e) {
        falha_do_banco(path, e);
    }
}

} // namespace

Database::Database(const std::string& path) : connection_(abrir(path)) {
    try {
        DB::Migrator::migrate(*connection_);
    } catch (const std::exception& e) {
        falha_do_banco(path, e);
    }
    // A password written in the clear since the last start (a hand reset,
    // a restore) becomes a hash now, so it logs in.
    if (const int senhas = DB::Migrator::proteger_senhas(*connection_))
        Torvi::Diagnostico() << "Database: " << senhas << " senha(s) gravada(s) em texto claro substituida(s) pelo hash.";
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
