// The main() of every test program: GoogleTest's, with one setting for the
// SQLite files the test process opens itself.
//
// Those files are opened with synchronous=OFF. A test never needs its rows
// to survive a power cut, and the syncs were most of the unit tests' time
// (a fixture that migrated a database paid over a hundred fdatasync calls,
// about half a second on this disk). The programs the integration tests
// start are other processes and keep the server's settings, as does every
// product build: nothing outside tests/ links this file.
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

int sem_sync(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    // The pragma reads the schema: a daemon the test started may hold the
    // file a moment (a checkpoint, its own start), so wait as the
    // connection itself will (it sets the same limit after the open).
    sqlite3_busy_timeout(db, 5000);
    // A failure here must not fail the open the test is about, and the
    // open reports the handle's last error: a failed pragma would turn
    // into "database is locked" from the open itself. A statement that
    // succeeds clears it.
    if (sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(sem_sync));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
