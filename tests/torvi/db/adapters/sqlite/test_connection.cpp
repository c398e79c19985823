/*
 * Exercises the SQLite Connection wrapper on real database files kept in a temporary directory. It
 * covers opening: creating a file, failing in a missing directory, and read-only mode. It also
 * covers running multi-statement scripts, preparing statements and reading last_insert_rowid.
 * Several tests rely on the connection's recursive mutex. A Statement and every copy of it keep
 * that mutex for their thread, so another thread's create_statement or execute blocks until all
 * copies are gone, while the same thread may still nest statements and scripts. The last tests
 * open a second connection on the same file, to test waiting on another writer's lock and what a
 * read-only reader sees.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

using Torvi::DB::Adapters::SQLite::Connection;
using Torvi::DB::Adapters::SQLite::Exception;
using Torvi::DB::Adapters::SQLite::Statement;

namespace {

using namespace std::chrono_literals;

// Runs the action and returns the what() text of the Exception it throws, or the sentinel "(no
// exception)" when it returns normally; any other exception type passes straight out to the test.
std::string message_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The Statement lives only for this call, so whatever lock it holds on the connection is released
// on return; the EXPECT records a failure tagged with the SQL when no row comes back, but the cast
// below still runs.
int first_int(Connection& connection, const std::string& sql)
{
    Statement statement = connection.create_statement(sql);
    EXPECT_TRUE(statement.step()) << sql;
    return std::any_cast<int>(statement.columns()[0].value);
}

class ConnectionTest : public ::testing::Test {
protected:
    // Provides the database paths through file(name), so each test works on its own files.
    qeltest::TempDir dir_;
};

TEST_F(ConnectionTest, OpeningCreatesTheFile)
{
    const std::string path = dir_.file("nova.dat");
    {
        // The inner scope destroys this connection before the checks, so the table must reach the
        // file and be readable by a second connection.
        Connection connection(path);
        connection.execute("CREATE TABLE t (x INTEGER);");
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    Connection again(path);
    // COUNT(*) on an empty table is 0, which shows the table survived reopening.
    EXPECT_EQ(0, first_int(again, "SELECT COUNT(*) FROM t"));
}

TEST_F(ConnectionTest, OpeningInMissingDirectoryThrowsEngineText)
{
    const std::string path = dir_.file("nao/existe/base.dat");
    // The expected text is the engine's generic text for SQLITE_CANTOPEN behind the layer's
    // "SQLite: " prefix, not a message naming the path.
    EXPECT_EQ(std::string("SQLite: ") + sqlite3_errstr(SQLITE_CANTOPEN),
              message_of([&] { Connection connection(path); }));
    // A failed open must not create any of the missing directories.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("nao")));
}

TEST_F(ConnectionTest, PreparingOnMissingTableThrowsTableText)
{
    Connection connection(dir_.file("base.dat"));
    // An unknown table and a syntax error both give the same table text for the code at prepare
    // time, unlike execute, whose test below expects the engine's detailed message.
    EXPECT_EQ("SQLite: SQL error or missing database",
              message_of([&] { connection.create_statement("SELECT version FROM db_schema"); }));
    EXPECT_EQ("SQLite: SQL error or missing database",
              message_of([&] { connection.create_statement(std::string("SELEC 1")); }));
}

TEST_F(ConnectionTest, FailedPrepareReleasesTheLock)
{
    Connection connection(dir_.file("base.dat"));
    // A failed prepare must not leave the connection's mutex held, or the thread below would block
    // inside first_int.
    EXPECT_THROW(connection.create_statement("SELECT * FROM nada"), Exception);
    auto other = std::async(std::launch::async, [&] { return first_int(connection, "SELECT 5"); });
    // The bounded wait turns a lock that is still held into a failure with a message instead of an
    // endless wait.
    ASSERT_EQ(std::future_status::ready, other.wait_for(5s)) << "lock still held after a failed prepare";
    EXPECT_EQ(5, other.get());
}

TEST_F(ConnectionTest, ExecuteRunsEveryStatementOfAScript)
{
    Connection connection(dir_.file("base.dat"));
    // Three statements, split by ';' and a newline; a sum of 1 + 2 = 3 shows that every one ran.
    connection.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);");
    EXPECT_EQ(3, first_int(connection, "SELECT SUM(x) FROM t"));
}

TEST_F(ConnectionTest, ExecuteStopsAtFirstErrorWithEngineText)
{
    Connection connection(dir_.file("base.dat"));
    EXPECT_EQ("SQLite: no such table: nada",
              message_of([&] {
                  connection.execute("CREATE TABLE t (x INTEGER); INSERT INTO nada VALUES (1);"
                                     " INSERT INTO t VALUES (9);");
              }));
    // Count 0: the CREATE before the failing INSERT took effect, since the table exists, but the
    // INSERT after it never ran.
    EXPECT_EQ(0, first_int(connection, "SELECT COUNT(*) FROM t"));
}

TEST_F(ConnectionTest, LastInsertRowid)
{
    Connection connection(dir_.file("base.dat"));
    // The explicit id 41 is the largest rowid, so the next implicit INTEGER PRIMARY KEY gets 41 +
    // 1 = 42.
    connection.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, x TEXT);"
                       "INSERT INTO t (id, x) VALUES (41, 'a');");
    Statement insert = connection.create_statement("INSERT INTO t (x) VALUES ('b')");
    // An INSERT produces no row, so step() reports completion with false.
    EXPECT_FALSE(insert.step());
    EXPECT_EQ(42, connection.last_insert_rowid());
}

TEST_F(ConnectionTest, LastCopyOfAStatementFinalisesIt)
{
    Connection connection(dir_.file("base.dat"));
    {
        Statement statement = connection.create_statement("SELECT 1");
        {
            // A copy shares the same sqlite3_stmt handle rather than preparing a new statement.
            Statement copy = statement;
            EXPECT_EQ(copy.handle(), statement.handle());
        }
        // After the copy is destroyed, the connection's first prepared statement is still this
        // handle, so destroying the copy did not finalise it.
        EXPECT_EQ(statement.handle(), sqlite3_next_stmt(connection.handle(), nullptr));
        EXPECT_TRUE(statement.step());
    }
    // Once the last copy is gone, the connection has no prepared statement left.
    EXPECT_EQ(nullptr, sqlite3_next_stmt(connection.handle(), nullptr));
}

TEST_F(ConnectionTest, SameThreadMayHoldTwoStatements)
{
    Connection connection(dir_.file("base.dat"));
    connection.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    Statement outer = connection.create_statement("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(outer.step());
    // A nested statement and a script on the same thread must not deadlock.
    Statement inner = connection.create_statement("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(2, std::any_cast<int>(inner.columns()[0].value));
    // A script on the same thread, while outer is still open, must also get through the recursive
    // lock.
    connection.execute("CREATE TABLE u (y INTEGER);");
    // outer resumes at its second row (2) after the nested statement and the script.
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(2, std::any_cast<int>(outer.columns()[0].value));
}

TEST_F(ConnectionTest, OtherThreadWaitsUntilEveryCopyOfTheStatementIsGone)
{
    Connection connection(dir_.file("base.dat"));
    // Wrapping in optional lets the test destroy the original and the copy at chosen moments with
    // reset().
    std::optional<Statement> held = connection.create_statement("SELECT 1");
    std::optional<Statement> copy = *held;
    std::atomic<bool> other_ran{false};

    std::thread other([&] {
        Statement mine = connection.create_statement("SELECT 2");
        other_ran = true;
    });

    // The sleep gives the other thread time to run; if it were not blocked it would set other_ran.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(other_ran) << "a second thread prepared while a statement was alive";
    held.reset();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(other_ran) << "the lock went with the first copy";
    // Dropping the last copy releases the lock, so join() returns once the other thread has
    // prepared its statement.
    copy.reset();
    other.join();
    EXPECT_TRUE(other_ran);
}

TEST_F(ConnectionTest, OtherThreadWaitsForAScriptOfTheLockHolder)
{
    Connection connection(dir_.file("base.dat"));
    std::atomic<bool> other_ran{false};
    // Holds the connection's recursive mutex on this thread, the same mutex that execute on the
    // other thread must wait for.
    std::unique_lock<std::recursive_mutex> lock(connection.mutex());
    std::thread other([&] {
        connection.execute("CREATE TABLE t (x INTEGER);");
        other_ran = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(other_ran);
    lock.unlock();
    other.join();
    EXPECT_TRUE(other_ran);
}

} // namespace

namespace {

// A second process (here a second connection) holding the file's write lock
// for a moment delays a write instead of failing it.
TEST_F(ConnectionTest, WriteWaitsForAnotherConnectionsLock)
{
    const std::string path = dir_.file("db.sqlite");
    Connection writer(path);
    writer.execute("CREATE TABLE t (v INTEGER);");
    Connection other(path);
    // BEGIN IMMEDIATE takes the file's write lock and keeps it, with an uncommitted row, until the
    // COMMIT below.
    other.execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
    // Commits from another thread after 300 ms, releasing the file lock while writer's insert is
    // waiting for it.
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        other.execute("COMMIT;");
    });
    // The insert must wait for the other connection's lock and succeed rather than throw.
    EXPECT_EQ(message_of([&] { writer.execute("INSERT INTO t VALUES (2);"); }), "(no exception)");
    release.get();
    // Two rows: the other connection's committed 1 and writer's 2.
    EXPECT_EQ(first_int(writer, "SELECT COUNT(*) FROM t"), 2);
}

} // namespace

namespace {

// The web pages read through connections of their own, opened read-only.
TEST_F(ConnectionTest, ReadOnlyConnectionReadsButNeverWrites)
{
    const std::string path = dir_.file("db.sqlite");
    Connection writer(path);
    writer.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
    Connection reader(path, Connection::Mode::read_only);
    EXPECT_EQ(first_int(reader, "SELECT v FROM t"), 7);
    // An insert, a delete and a table creation must each throw the engine's read-only text.
    for (const char* sql : {"INSERT INTO t VALUES (8);", "DELETE FROM t;", "CREATE TABLE u (x);"})
        EXPECT_EQ(message_of([&] { reader.execute(sql); }), "SQLite: attempt to write a readonly database") << sql;
    // The writer still sees one row, so none of the attempted writes reached the file.
    EXPECT_EQ(first_int(writer, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(ConnectionTest, ReadOnlyOpeningNeverCreatesTheFile)
{
    const std::string path = dir_.file("ausente.dat");
    // Any exception will do here; what matters is that no file appears at the path.
    EXPECT_NE(message_of([&] { Connection reader(path, Connection::Mode::read_only); }), "(no exception)");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The point of the separate connection: with a write-ahead log, a reader
// is held up neither by the writer's mutex (a statement alive on another
// thread) nor by its open write transaction, and it sees the last commit.
TEST_F(ConnectionTest, ReaderIsNotHeldUpByTheWriter)
{
    const std::string path = dir_.file("db.sqlite");
    Connection writer(path);
    // Switches the file to a write-ahead log before the reader opens, so a reader can proceed
    // while a write transaction is open.
    writer.execute("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);");
    Connection reader(path, Connection::Mode::read_only);

    // Leaves a write transaction open, with row 2 not yet committed.
    writer.execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (2);");
    // While held is alive, this thread keeps writer's mutex; the reader has a mutex of its own.
    std::optional<Statement> held = writer.create_statement("SELECT v FROM t");
    auto count = std::async(std::launch::async, [&] { return first_int(reader, "SELECT COUNT(*) FROM t"); });
    ASSERT_EQ(count.wait_for(10s), std::future_status::ready) << "the reader waited for the writer";
    // The reader sees only the committed row 1.
    EXPECT_EQ(count.get(), 1) << "the uncommitted row must not be seen";
    held.reset();
    writer.execute("COMMIT;");
    // After the COMMIT the same reader sees both rows.
    EXPECT_EQ(first_int(reader, "SELECT COUNT(*) FROM t"), 2);
}

} // namespace
