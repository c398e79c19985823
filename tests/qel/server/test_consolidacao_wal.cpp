// Checkpoints of the write-ahead log, off the thread that commits. Pages
// committed but not yet checkpointed live only in the log, so the database
// file grows only when a checkpoint copies them in.
#include "qel/server/consolidacao_wal.hpp"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qel/server/database.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using Torvi::DB::Adapters::SQLite::Connection;
using namespace std::chrono_literals;

// About 3 MB of new pages, beyond the 1000 (4 MB with the log's headers
// aside) at which SQLite would checkpoint by itself only just.
void escrever(Connection& connection) {
    connection.execute("BEGIN; CREATE TABLE IF NOT EXISTS t (v BLOB);");
    for (int i = 0; i < 1500; ++i) connection.execute("INSERT INTO t (v) VALUES (randomblob(2000));");
    connection.execute("COMMIT;");
}

std::uintmax_t tamanho(const std::string& path) { return std::filesystem::file_size(path); }

TEST(ConsolidacaoWal, ACheckpointCopiesTheLogIntoTheFile) {
    qeltest::TempDir dir;
    const std::string path = dir.file("db.dat");
    Connection writer(path);
    writer.execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    QEL::Server::ConsolidacaoWal consolidacao(path);  // not started: only by hand

    escrever(writer);
    EXPECT_LT(tamanho(path), 1000000u) << "the writer checkpointed by itself";
    consolidacao.consolidar();
    EXPECT_GT(tamanho(path), 3000000u);
}

// Pages in the log, as a passive checkpoint reports them.
int quadros_no_log(Connection& connection) {
    auto checkpoint = connection.create_statement("PRAGMA wal_checkpoint(PASSIVE)");
    EXPECT_TRUE(checkpoint.step());
    return std::any_cast<int>(checkpoint.columns()[std::size_t(1)].value);
}

// A reader that never lets go (pages read without a pause) keeps the log
// from starting over: it grows at every commit. Past the limit, the cycle
// checkpoints through the pause of the readers, and the next commit starts
// the log over; below it, or without a way to pause them, it does not.
TEST(ConsolidacaoWal, ALogThatCannotStartOverIsCheckpointedWithoutReaders) {
    struct Caso {
        const char* legenda;
        int linhas;            // about one page each
        bool com_pausa;
        bool pausou;
        bool recomecou;
    } casos[] = {
        {"past the limit", 1500, true, true, true},
        {"past the limit, readers cannot be paused", 1500, false, false, false},
        {"below the limit", 100, true, false, false},
    };
    for (const auto& c : casos) {
        qeltest::TempDir dir;
        const std::string path = dir.file("db.dat");
        Connection writer(path);
        writer.execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v BLOB);"
                       "INSERT INTO t VALUES (1), (2);");
        Connection reader(path, Connection::Mode::read_only);
        std::optional<Torvi::DB::Adapters::SQLite::Statement> leitura = reader.create_statement("SELECT v FROM t");
        ASSERT_TRUE(leitura->step());  // a read transaction, open until the statement goes

        writer.execute("BEGIN;");
        for (int i = 0; i < c.linhas; ++i) writer.execute("INSERT INTO t (v) VALUES (randomblob(3000));");
        writer.execute("COMMIT;");

        bool pausou = false;
        QEL::Server::ConsolidacaoWal::SemLeitores pausa;
        if (c.com_pausa)
            pausa = [&](const std::function<void()>& acao) {
                pausou = true;
                leitura.reset();  // the pause waits for the readers to finish
                acao();
            };
        QEL::Server::ConsolidacaoWal consolidacao(path, pausa);
        consolidacao.ciclo();
        EXPECT_EQ(pausou, c.pausou) << c.legenda;

        writer.execute("INSERT INTO t (v) VALUES (1);");
        Connection observador(path);
        const int quadros = quadros_no_log(observador);
        if (c.recomecou)
            EXPECT_LT(quadros, 10) << c.legenda;
        else
            EXPECT_GT(quadros, c.linhas) << c.legenda;
    }
}

// The server's read-write connection never checkpoints by itself (a commit
// of the UPS link would pay for writing and syncing the database file);
// the database's own thread does it, within a few seconds.
TEST(ConsolidacaoWal, TheServersDatabaseCheckpointsOnItsOwnThread) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsserver.dat");
    QEL::Server::Database database(path);
    {
        auto autocheckpoint = database.connection().create_statement("PRAGMA wal_autocheckpoint");
        ASSERT_TRUE(autocheckpoint.step());
        EXPECT_EQ(std::any_cast<int>(autocheckpoint.columns()[std::size_t(0)].value), 0);
    }
    const auto antes = tamanho(path);
    escrever(database.connection());
    EXPECT_TRUE(qeltest::wait_for([&] { return tamanho(path) > antes + 3000000u; }, 10s))
        << "no checkpoint within 10 s";
}

} // namespace
