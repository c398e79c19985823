#include "qel/db/mapper/or_mapper.hpp"

#include <any>
#include <memory>
#include <vector>

#include "qel/db/mapper/composite.hpp"
#include "qel/db/mapper/load_proxy.hpp"
#include "qel/db/mapper/sql_text.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

#include <sqlite3.h>

namespace QEL { namespace DB {

using SQLiteMapper = ORMapper<Torvi::DB::Adapters::SQLite::Connection>;
using Torvi::DB::Adapters::SQLite::Columns;
using Torvi::DB::Adapters::SQLite::Statement;

void SQLiteMapper::execute(const std::string& sql) {
    observe(sql);
    connection_.execute(sql);
}

void SQLiteMapper::transacao(const std::function<void()>& corpo) {
    std::lock_guard<std::recursive_mutex> lock(connection_.mutex());
    execute("BEGIN");
    try {
        corpo();
        execute("COMMIT");
    } catch (...) {
        // A failed COMMIT (a full disk) leaves the transaction open.
        try {
            execute("ROLLBACK");
        } catch (const std::exception&) {
            // Nothing was left to roll back.
        }
        throw;
    }
}

MapperProxyList SQLiteMapper::get_mapper_proxies(const std::string& table, const std::string& where,
                                                 const AnyList& values, const std::string& order,
                                                 const std::string& limit) {
    const std::string sql = Sql::select(table, where, order, limit);
    observe(sql);
    // Every row is copied and the statement (with the connection lock) is
    // gone before any record is mapped.
    std::vector<Columns> rows;
    {
        Statement statement = connection_.create_statement(sql);
        values.bind_values(statement.params());
        while (statement.step()) rows.push_back(statement.columns());
    }
    MapperProxyList proxies;
    proxies.reserve(rows.size());
    for (Columns& row : rows) proxies.push_back(std::make_shared<LoadProxy<Columns>>(*this, std::move(row)));
    return proxies;
}

void SQLiteMapper::dump_object(const std::string& table, DumpProxy& proxy, const AnyList& values) {
    NumericField<int>* id = proxy.id_field();
    if (!id) throw Exception("Cannot dump object; primary key 'id' undefined");

    const bool inserting = id->is_null();
    const std::string sql = inserting ? Sql::insert(table, values) : Sql::update(table, id->value(), values);
    observe(sql);
    int new_id = 0;
    {
        Statement statement = connection_.create_statement(sql);
        values.bind_values(statement.params());
        statement.step();
        // Read while this statement still holds the lock, so no other
        // thread's INSERT can come in between.
        if (inserting) new_id = connection_.last_insert_rowid();
    }
    if (!inserting) return;
    *id = new_id;
    for (BasicComposite* composite : proxy.composites()) composite->set_owner_id(new_id);
}

void SQLiteMapper::destroy_object(const std::string& table, int id) {
    const std::string sql = Sql::destroy(table, id);
    observe(sql);
    Statement statement = connection_.create_statement(sql);
    statement.step();
}

void SQLiteMapper::update_object(const std::string& table, int id, const AnyList& values) {
    const std::string sql = Sql::update(table, id, values);
    observe(sql);
    Statement statement = connection_.create_statement(sql);
    values.bind_values(statement.params());
    statement.step();
}

int SQLiteMapper::update_object(const std::string& table, int id, const AnyList& values, const Conditions& guard) {
    const std::string sql = Sql::update(table, id, values, guard.make_where());
    observe(sql);
    Statement statement = connection_.create_statement(sql);
    values.bind_values(statement.params());
    guard.bind_values(statement.params());
    statement.step();
    // Read while the statement still holds the connection lock.
    return sqlite3_changes(connection_.handle());
}

long long SQLiteMapper::change_count() const {
    // Without the connection's mutex: the engine guards its own counter, and
    // the pages that ask must not hold up a statement of the UPS link.
    return sqlite3_total_changes64(connection_.handle());
}

int SQLiteMapper::count_objects(const std::string& table, const AnyList& values) {
    const std::string sql = Sql::count(table, values.make_where());
    observe(sql);
    Statement statement = connection_.create_statement(sql);
    values.bind_values(statement.params());
    if (!statement.step()) return 0;
    return std::any_cast<int>(statement.columns()[std::size_t(0)].value);
}

}} // namespace QEL::DB
