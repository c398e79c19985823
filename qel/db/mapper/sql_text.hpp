#pragma once
#include <string>

namespace QEL { namespace DB {

class AnyList;

// The SQL texts the mapper issues. Table and column names are pasted in
// unchanged; values always travel as named parameters, except the id of
// UPDATE and DELETE, which is an int written in decimal.
namespace Sql {

// "SELECT * FROM t" + (" WHERE " + where when not empty) + order + limit.
std::string select(const std::string& table, const std::string& where, const std::string& order,
                   const std::string& limit);
// "SELECT COUNT(*) FROM t" + (" WHERE " + where when not empty).
std::string count(const std::string& table, const std::string& where);
// "INSERT INTO t (a, b) VALUES (:a, :b)".
std::string insert(const std::string& table, const AnyList& values);
// "UPDATE t SET a = :a, b = :b WHERE id = 7".
std::string update(const std::string& table, int id, const AnyList& values);
// "UPDATE t SET a = :a WHERE id = 7 AND (guard)".
std::string update(const std::string& table, int id, const AnyList& values, const std::string& guard);
// "DELETE FROM t WHERE id = 7".
std::string destroy(const std::string& table, int id);

} // namespace Sql
}} // namespace QEL::DB
