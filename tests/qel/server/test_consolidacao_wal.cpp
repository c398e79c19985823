// Checkpoints of the write-ahead log, off the thread that commits. Pages
// committed but not yet checkpointed live only in the log, so the database
// file grows only when a checkpoint copies them in.
#include "qel/server/consolidacao_wal.hpp"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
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
