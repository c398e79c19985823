/*
 * Tests the text builders the mapper uses for SQL. AnyList keeps name and value pairs in insertion
 * order, duplicates included. From them it renders insert column lists, ":name" placeholder lists,
 * SET lists and WHERE clauses joined by AND. Conditions can carry literal WHERE text in place of
 * the pairs. Limit and OrderBy make trailing clauses, and Sql joins the pieces into whole
 * statements. Values appear in the text only as placeholders, except the numeric id in update and
 * destroy.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qel/db/mapper/any_list.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/sql_text.hpp"

using namespace QEL::DB;

namespace {

AnyList two_names() {
    AnyList list;
    // operator() returns the list itself, so pairs chain in one expression in the order written.
    list("a", 1)("b", std::string("x"));
    return list;
}

} // namespace

TEST(AnyListBuilders, TwoNamesAndEmptyList) {
    const AnyList two = two_names();
    EXPECT_EQ(two.make_insert_names(), "(a, b)");
    EXPECT_EQ(two.make_insert_values(), "(:a, :b)");
    EXPECT_EQ(two.make_update(), "a = :a, b = :b");
    EXPECT_EQ(two.make_where(), "a = :a AND b = :b");

    const AnyList empty;
    // An empty list still yields "()" for the insert parts, but an empty string for update and
    // where.
    EXPECT_EQ(empty.make_insert_names(), "()");
    EXPECT_EQ(empty.make_insert_values(), "()");
    EXPECT_EQ(empty.make_update(), "");
    EXPECT_EQ(empty.make_where(), "");
}

TEST(AnyListBuilders, OneName) {
    AnyList one;
    one.add("tipo", 3);
    EXPECT_EQ(one.make_insert_names(), "(tipo)");
    EXPECT_EQ(one.make_insert_values(), "(:tipo)");
    EXPECT_EQ(one.make_update(), "tipo = :tipo");
    EXPECT_EQ(one.make_where(), "tipo = :tipo");
}

TEST(AnyListBuilders, JoinersAppendToTheTextAndDropOnlyTheirOwnTrailingSeparator) {
    const AnyList two = two_names();
    std::string out = "x, ";
    // Each entry is appended as prefix, name and separator, then only the last separator this call
    // added is removed, so the earlier "x, " stays.
    two.join_names(out, ", ", ":");
    EXPECT_EQ(out, "x, :a, :b");

    out = "WHERE ";
    two.join_names_and_values(out, " < ", " OR ");
    EXPECT_EQ(out, "WHERE a < :a OR b < :b");

    // Nothing appended or removed for an empty list, even when the text
    // already ends with the separator.
    const AnyList empty;
    out = "a, ";
    // With no entries nothing is added, so the text's own trailing ", " is not taken for a
    // joiner's separator.
    empty.join_names(out, ", ", "");
    EXPECT_EQ(out, "a, ");
    empty.join_names_and_values(out, " = ", ", ");
    EXPECT_EQ(out, "a, ");
}

TEST(AnyListBuilders, KeepsDuplicatesAndOrder) {
    AnyList list;
    list("b", 1)("a", 2)("b", 3);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.make_insert_names(), "(b, a, b)");
    // Duplicate names are kept as separate entries, and begin() gives the first one added.
    EXPECT_EQ(std::any_cast<int>(list.begin()->second), 1);
}

TEST(AnyListBuilders, StringLiteralIsKeptAsStdStringAndLiteralZeroAsInt) {
    AnyList list;
    const char* pointer = "def";
    // String literals and const char* pointers are stored as std::string, and a literal 0 stays an
    // int instead of becoming a null pointer; any_cast throws on any other stored type.
    list("nome", "abc")("tipo", 0)("outro", pointer);
    list.add("mais", "ghi");
    auto it = list.begin();
    EXPECT_EQ(std::any_cast<std::string>(it++->second), "abc");
    EXPECT_EQ(std::any_cast<int>(it++->second), 0);
    EXPECT_EQ(std::any_cast<std::string>(it++->second), "def");
    EXPECT_EQ(std::any_cast<std::string>(it++->second), "ghi");

    Conditions conditions;
    conditions("tipo", 0)("nome", "x");
    EXPECT_EQ(std::any_cast<int>(conditions.begin()->second), 0);
    EXPECT_EQ(std::any_cast<std::string>((conditions.begin() + 1)->second), "x");
}

TEST(ConditionsText, LiteralTextReplacesPairsInWhereOnly) {
    Conditions literal("codigo IS NULL");
    EXPECT_EQ(literal.make_where(), "codigo IS NULL");
    // Literal text replaces the pairs only in make_where; empty() still counts pairs, so it is
    // true here.
    EXPECT_TRUE(literal.empty());

    Conditions with_param("created_at < :p and tipo = 0");
    with_param("p", std::string("20240101T000000"));
    EXPECT_EQ(with_param.make_where(), "created_at < :p and tipo = 0");
    // A bound parameter is counted in size but does not change the literal WHERE text.
    EXPECT_EQ(with_param.size(), 1u);

    Conditions pairs;
    pairs("equipamento_id", 4)("tipo", 0);
    EXPECT_EQ(pairs.make_where(), "equipamento_id = :equipamento_id AND tipo = :tipo");

    // Called through the base class, the override still decides.
    const AnyList& as_list = literal;
    EXPECT_EQ(as_list.make_where(), "codigo IS NULL");

    EXPECT_EQ(Conditions().make_where(), "");
}

TEST(Clauses, LimitTable) {
    struct Case {
        int limit;
        int offset;
        const char* clause;
    };
    // A negative limit drops the whole clause even with an offset, a negative offset drops only
    // OFFSET, and zero counts as a real value.
    const Case cases[] = {
        {20, 40, " LIMIT 20 OFFSET 40"},
        {20, -1, " LIMIT 20"},
        {-1, 40, ""},
        {-1, -1, ""},
        {0, 0, " LIMIT 0 OFFSET 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + "," + std::to_string(c.offset));
        EXPECT_EQ(Limit(c.limit, c.offset).clause(), c.clause);
    }
    EXPECT_EQ(Limit().clause(), "");
}

TEST(Clauses, OrderBy) {
    EXPECT_EQ(OrderBy().clause(), "");
    // The clause starts with a space so it can be appended straight after the table name or WHERE
    // text.
    EXPECT_EQ(OrderBy("created_at DESC").clause(), " ORDER BY created_at DESC");
}

TEST(SqlText, StatementsOfTheMapper) {
    AnyList values;
    values("ip", std::string("10.0.0.2"))("porta", 80);
    // Empty WHERE, ORDER BY or LIMIT parts add no keyword.
    EXPECT_EQ(Sql::select("modelo", "", "", ""), "SELECT * FROM modelo");
    EXPECT_EQ(Sql::select("modelo", "codigo IS NULL", "", ""), "SELECT * FROM modelo WHERE codigo IS NULL");
    EXPECT_EQ(Sql::select("log", "", OrderBy("created_at DESC").clause(), Limit(20, 40).clause()),
              "SELECT * FROM log ORDER BY created_at DESC LIMIT 20 OFFSET 40");
    EXPECT_EQ(Sql::count("evento", ""), "SELECT COUNT(*) FROM evento");
    EXPECT_EQ(Sql::count("evento", "tipo = :tipo"), "SELECT COUNT(*) FROM evento WHERE tipo = :tipo");
    EXPECT_EQ(Sql::insert("cliente", values), "INSERT INTO cliente (ip, porta) VALUES (:ip, :porta)");
    // update and destroy write the id into the text as a number; the other values stay
    // placeholders.
    EXPECT_EQ(Sql::update("cliente", 12, values), "UPDATE cliente SET ip = :ip, porta = :porta WHERE id = 12");
    EXPECT_EQ(Sql::destroy("cliente", 12), "DELETE FROM cliente WHERE id = 12");
}
