/*
 * Checks the SQLite Exception class on its own: the fixed table through which
 * get_error_code_message maps result codes to text, the "SQLite: " prefix on what(), taking the
 * engine's message from a sqlite3 handle, and check_bind, which throws only for a failing bind
 * result. The handle tests use an in-memory database, so no files are involved.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "torvi/db/adapters/sqlite/exception.hpp"

using Torvi::DB::Adapters::SQLite::Exception;

namespace {

// One row of the table: a result code and the exact text expected for it.
struct CodeCase {
    int code;
    const char* text;
};

class ErrorCodeMessage : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ErrorCodeMessage, MapsCodeToFixedText)
{
    EXPECT_STREQ(GetParam().text, Exception::get_error_code_message(GetParam().code));
}

// The sampled codes -1, 0, 27, 99, 102 and 1 << 20 lie outside the table and must give "Unknown
// error", never a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorCodeMessage,
    ::testing::Values(CodeCase{-1, "Unknown error"}, CodeCase{0, "Unknown error"},
                      CodeCase{1, "SQL error or missing database"},
                      CodeCase{2, "Internal logic error in SQLite"},
                      CodeCase{5, "The database file is locked"},
                      CodeCase{9, "Operation terminated by sqlite3_interrupt()"},
                      CodeCase{12, "NOT USED. Table or record not found"},
                      CodeCase{14, "Unable to open the database file"},
                      CodeCase{19, "Abort due to constraint violation"},
                      CodeCase{21, "Library used incorrectly"},
                      CodeCase{25, "2nd parameter to sqlite3_bind out of range"},
                      CodeCase{26, "File opened that is not a database file"},
                      CodeCase{27, "Unknown error"}, CodeCase{99, "Unknown error"},
                      CodeCase{100, "sqlite3_step() has another row ready"},
                      CodeCase{101, "sqlite3_step() has finished executing"},
                      CodeCase{102, "Unknown error"}, CodeCase{1 << 20, "Unknown error"}));

TEST(ErrorCodeMessageTable, EveryCodeHasAText)
{
    // Sweeps -5 to 299, so every code in that range, whether listed in the table or not, must
    // yield a non-null, non-empty string.
    for (int code = -5; code < 300; ++code) {
        const char* text = Exception::get_error_code_message(code);
        ASSERT_NE(nullptr, text) << code;
        EXPECT_NE('\0', text[0]) << code;
    }
}

TEST(SQLiteException, PrefixesMessage)
{
    EXPECT_STREQ("SQLite: something broke", Exception("something broke").what());
}

TEST(SQLiteException, TakesEngineTextFromHandle)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    // The syntax error leaves its message on the handle; the return code is not needed here.
    sqlite3_exec(db, "SELEC 1", nullptr, nullptr, nullptr);
    const std::string expected = std::string("SQLite: ") + sqlite3_errmsg(db);
    EXPECT_EQ(expected, Exception(db).what());
    EXPECT_NE(std::string::npos, expected.find("syntax error"));
    sqlite3_close(db);
}

TEST(SQLiteException, CheckBindThrowsOnlyOnFailure)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT ?", -1, &stmt, nullptr));
    EXPECT_NO_THROW(Exception::check_bind(db, sqlite3_bind_int(stmt, 1, 7)));
    // Index 5 is out of range for a statement with one parameter, so this bind fails and
    // check_bind must throw with the handle's message.
    const int code = sqlite3_bind_int(stmt, 5, 7);
    try {
        Exception::check_bind(db, code);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string("SQLite: ") + sqlite3_errmsg(db), e.what());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

} // namespace
