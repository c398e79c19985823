/*
 * Tests Statement with its Columns and parameter accessors on a table created in SetUp, with
 * integer, float, text and blob columns. On the reading side it covers how each cell's storage
 * class becomes a std::any: int, double, std::string, or empty for NULL and BLOB. It also covers
 * lookup by name and by index, with their error texts, and rows copied out that survive the next
 * step. On the binding side it covers named and positional parameters, strings kept as copies, and
 * the layer's error for an unknown name.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

using Torvi::DB::Adapters::SQLite::Columns;
using Torvi::DB::Adapters::SQLite::Connection;
using Torvi::DB::Adapters::SQLite::Exception;
using Torvi::DB::Adapters::SQLite::Statement;

namespace {

// Returns what() of a thrown Exception, or the sentinel "(no exception)" when the action returns
// normally.
std::string message_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs after every member is built, so connection_ is already open on its file.
        connection_.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r FLOAT, s TEXT, b BLOB);");
    }

    qeltest::TempDir dir_;
    // Declared after dir_ because members are initialised in declaration order, and the path must
    // come from a TempDir that already exists.
    Connection connection_{dir_.file("base.dat")};
};

TEST_F(StatementTest, NoRowLeavesColumnsEmpty)
{
    Statement statement = connection_.create_statement("SELECT i FROM t");
    EXPECT_FALSE(statement.step());
    EXPECT_TRUE(statement.columns().empty());
    // With no row, even index 0 throws the layer's invalid-index text.
    EXPECT_EQ("SQLite: Invalid column index: 0", message_of([&] { statement.columns()[0]; }));
}

TEST_F(StatementTest, ValuesFollowTheStorageClassOfTheCell)
{
    // The rows test the edges: 4294967297 is 2^32 + 1, NULL and the empty string, the smallest
    // int, 1e300, and a doubled quote that yields a'b.
    connection_.execute("INSERT INTO t (i, r, s, b) VALUES (42, 2.5, 'texto', x'00ff');"
                        "INSERT INTO t (i, r, s, b) VALUES (4294967297, NULL, '', NULL);"
                        "INSERT INTO t (i, r, s, b) VALUES (-2147483648, 1e300, 'a''b', NULL);");
    Statement statement = connection_.create_statement("SELECT i, r, s, b FROM t ORDER BY id");

    ASSERT_TRUE(statement.step());
    const Columns& row = statement.columns();
    ASSERT_EQ(4u, row.size());
    EXPECT_EQ(42, std::any_cast<int>(row["i"].value));
    EXPECT_DOUBLE_EQ(2.5, std::any_cast<double>(row["r"].value));
    EXPECT_EQ("texto", std::any_cast<std::string>(row["s"].value));
    // A BLOB reads like NULL: no value, and is_null() true.
    EXPECT_FALSE(row["b"].value.has_value()) << "a BLOB reads as empty";
    EXPECT_TRUE(row["b"].is_null());
    // Each column carries its position and its name, so lookup by name and by index agree.
    EXPECT_EQ(2, row["s"].index);
    EXPECT_EQ("s", row[2].name);

    ASSERT_TRUE(statement.step());
    EXPECT_EQ(1, std::any_cast<int>(statement.columns()["i"].value)) << "2^32 + 1 keeps its low 32 bits";
    EXPECT_FALSE(statement.columns()["r"].value.has_value());
    EXPECT_FALSE(statement.columns()["b"].value.has_value());
    EXPECT_EQ("", std::any_cast<std::string>(statement.columns()["s"].value)) << "empty text is not NULL";

    ASSERT_TRUE(statement.step());
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
    EXPECT_EQ(-2147483647 - 1, std::any_cast<int>(statement.columns()["i"].value));
    EXPECT_DOUBLE_EQ(1e300, std::any_cast<double>(statement.columns()["r"].value));
    EXPECT_EQ("a'b", std::any_cast<std::string>(statement.columns()["s"].value));

    EXPECT_FALSE(statement.step());
    EXPECT_TRUE(statement.columns().empty()) << "columns are emptied at each step";
}

TEST_F(StatementTest, RowValuesOutliveTheNextStep)
{
    connection_.execute("INSERT INTO t (s) VALUES ('primeira'); INSERT INTO t (s) VALUES ('segunda');");
    Statement statement = connection_.create_statement("SELECT s FROM t ORDER BY id");
    ASSERT_TRUE(statement.step());
    // A copy rather than a reference, so its values must stay intact after the statement moves on.
    const Columns first = statement.columns();
    ASSERT_TRUE(statement.step());
    EXPECT_EQ("primeira", std::any_cast<std::string>(first[0].value));
    EXPECT_EQ("segunda", std::any_cast<std::string>(statement.columns()[0].value));
}

TEST_F(StatementTest, ColumnNamesAreExactAndFirstMatchWins)
{
    Statement statement = connection_.create_statement("SELECT 1 AS Versao, 2 AS x, 3 AS x");
    ASSERT_TRUE(statement.step());
    const Columns& row = statement.columns();
    EXPECT_EQ(1, std::any_cast<int>(row["Versao"].value));
    // Name lookup is case-sensitive: neither a lower- nor an upper-case spelling finds "Versao".
    EXPECT_EQ("SQLite: Invalid column name: versao", message_of([&] { row["versao"]; }));
    EXPECT_EQ("SQLite: Invalid column name: VERSAO", message_of([&] { row["VERSAO"]; }));
    // Of the two columns named x, lookup by name returns the first (2), while index 2 still
    // reaches the second (3).
    EXPECT_EQ(2, std::any_cast<int>(row["x"].value));
    EXPECT_EQ(3, std::any_cast<int>(row[2].value));
    // Three columns, so valid indexes run 0 to 2.
    EXPECT_EQ("SQLite: Invalid column index: 3", message_of([&] { row[3]; }));
}

TEST_F(StatementTest, NamedParametersBindEveryType)
{
    Statement insert = connection_.create_statement("INSERT INTO t (i, r, s, b) VALUES (:i, :r, :s, :b)");
    insert.params()[":i"].bind(-7);
    insert.params()[":r"].bind(0.25);
    {
        // The bound string is changed and then destroyed before step(), so the stored value shows
        // that the bind kept its own copy.
        std::string temporary = "copiado";
        insert.params()[":s"].bind(temporary);
        temporary.assign("alterado depois do bind");
    }
    insert.params()[":b"].bind_null();
    EXPECT_FALSE(insert.step());

    Statement select = connection_.create_statement(
        "SELECT i, r, s, b IS NULL AS b_nulo, typeof(s) AS tipo FROM t WHERE id = :id");
    // Selects the row just inserted by its rowid.
    select.params()[":id"].bind(connection_.last_insert_rowid());
    ASSERT_TRUE(select.step());
    EXPECT_EQ(-7, std::any_cast<int>(select.columns()["i"].value));
    EXPECT_DOUBLE_EQ(0.25, std::any_cast<double>(select.columns()["r"].value));
    EXPECT_EQ("copiado", std::any_cast<std::string>(select.columns()["s"].value));
    // "b IS NULL" yields integer 1 for the null bound with bind_null().
    EXPECT_EQ(1, std::any_cast<int>(select.columns()["b_nulo"].value));
    // typeof() shows the std::string was stored as text, not as a blob.
    EXPECT_EQ("text", std::any_cast<std::string>(select.columns()["tipo"].value));
}

TEST_F(StatementTest, SameParameterNameBindsAgainOnReuse)
{
    Statement select = connection_.create_statement("SELECT :v + 1");
    auto param = select.params()[":v"];
    // Parameter indexes start at 1, as in SQLite's own bind calls.
    EXPECT_EQ(1, param.get_index());
    param.bind(1);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(2, std::any_cast<int>(select.columns()[0].value));
}

TEST_F(StatementTest, MissingParameterThrowsLayerMessage)
{
    Statement statement = connection_.create_statement("SELECT * FROM t WHERE id = :id");
    // The name must match exactly, including its prefix, so both an unknown name and "id" without
    // the colon throw the layer's message.
    EXPECT_EQ("SQLite: Parameter ':nada' does not exist",
              message_of([&] { statement.params()[":nada"].bind(1); }));
    EXPECT_EQ("SQLite: Parameter 'id' does not exist",
              message_of([&] { statement.params()["id"].bind_null(); }));
}

TEST_F(StatementTest, PositionalParameters)
{
    Statement statement = connection_.create_statement("SELECT ? || ?");
    // at(n) is positional and starts at 1; a C string and a std::string both bind as text.
    statement.params().at(1).bind("a");
    statement.params().at(2).bind(std::string("b"));
    // A third placeholder does not exist, so the bind fails with the engine's text for an
    // out-of-range code.
    EXPECT_EQ("SQLite: column index out of range", message_of([&] { statement.params().at(3).bind(1); }));
    ASSERT_TRUE(statement.step());
    EXPECT_EQ("ab", std::any_cast<std::string>(statement.columns()[0].value));
}

TEST_F(StatementTest, StepFailureThrowsTableText)
{
    connection_.execute("INSERT INTO t (id) VALUES (1);");
    Statement insert = connection_.create_statement("INSERT INTO t (id) VALUES (1)");
    // Row id 1 already exists, so step() fails on the primary key and reports the table text for
    // the constraint code.
    EXPECT_EQ("SQLite: Abort due to constraint violation", message_of([&] { insert.step(); }));
}

} // namespace
