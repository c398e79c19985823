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
    // A failure here must not fail the open the test is about.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(sem_sync));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
