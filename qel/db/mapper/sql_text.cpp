/*
 * Assembles each statement by plain string concatenation, with column lists and placeholders
 * supplied by AnyList and ids written in decimal.
 */
#include "qel/db/mapper/sql_text.hpp"

#include "qel/db/mapper/any_list.hpp"

namespace QEL { namespace DB { namespace Sql {

std::string select(const std::string& table, const std::string& where, const std::string& order,
                   const std::string& limit) {
    std::string sql = "SELECT * FROM " + table;
    if (!where.empty()) sql += " WHERE " + where;
    // No space is added before order and limit, so those texts must carry their own leading space,
    // or be empty.
    return sql + order + limit;
}

std::string count(const std::string& table, const std::string& where) {
    std::string sql = "SELECT COUNT(*) FROM " + table;
    if (!where.empty()) sql += " WHERE " + where;
    return sql;
}

std::string insert(const std::string& table, const AnyList& values) {
    return "INSERT INTO " + table + " " + values.make_insert_names() + " VALUES " + values.make_insert_values();
}

std::string update(const std::string& table, int id, const AnyList& values) {
    return "UPDATE " + table + " SET " + values.make_update() + " WHERE id = " + std::to_string(id);
}

std::string update(const std::string& table, int id, const AnyList& values, const std::string& guard) {
    // The parentheses keep an OR inside the guard from escaping the id test: "a = 1 OR b = 2"
    // gives "WHERE id = 7 AND (a = 1 OR b = 2)".
    return update(table, id, values) + " AND (" + guard + ")";
}

std::string destroy(const std::string& table, int id) {
    return "DELETE FROM " + table + " WHERE id = " + std::to_string(id);
}

}}} // namespace QEL::DB::Sql
