#pragma once
#include <functional>
#include <string>
#include <vector>

#include "qel/db/mapper/any_list.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/dump_proxy.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/mapper/mapper_proxy.hpp"

namespace QEL { namespace DB {

// The object mapper every subsystem uses, independent of the database engine.
//
// A record type T usable with the generic operations below provides:
//   static const char* table_name();            // e.g. "usuario"
//   void map_attributes(MapperProxy& proxy);    // "id" (NumericField<int>) first
// and is default-constructible and copyable.
//
// Every operation prepares one statement and holds the connection lock only
// while that statement exists; rows are copied out before any record is
// mapped, so associations and composites loaded while mapping never nest
// inside an open statement. A sequence of operations is not atomic.
class BasicORMapper {
public:
    virtual ~BasicORMapper();

    // Runs a script of one or more statements unchanged.
    virtual void execute(const std::string& sql) = 0;
    // "SELECT * FROM table[ WHERE where]" + order + limit, with `values`
    // bound by name; one proxy per result row, in row order.
    virtual MapperProxyList get_mapper_proxies(const std::string& table, const std::string& where,
                                               const AnyList& values, const std::string& order,
                                               const std::string& limit) = 0;
    // INSERT when the record's id is null (the id and the owner id of its
    // composites are then set), UPDATE otherwise. Throws
    // "Cannot dump object; primary key 'id' undefined" when the record never
    // mapped "id".
    virtual void dump_object(const std::string& table, DumpProxy& proxy, const AnyList& values) = 0;
    // "DELETE FROM table WHERE id = <id>".
    virtual void destroy_object(const std::string& table, int id) = 0;
    // "UPDATE table SET a = :a, ... WHERE id = <id>".
    virtual void update_object(const std::string& table, int id, const AnyList& values) = 0;
    // "UPDATE table SET a = :a, ... WHERE id = <id> AND (<guard>)": changes
    // the row with that id only if it also meets the guard, whose values are
    // bound by name like the SET values (so the names must differ). Returns
    // the number of rows changed: 0 when no such row exists any more. Guards
    // a write-back against a row that was deleted and whose id SQLite handed
    // to a newer row.
    virtual int update_object(const std::string& table, int id, const AnyList& values, const Conditions& guard) = 0;
    // "SELECT COUNT(*) FROM table[ WHERE values.make_where()]".
    virtual int count_objects(const std::string& table, const AnyList& values) = 0;
    // Grows with every row the database has had inserted, updated or
    // deleted through this mapper's connection; equal values mean nothing
    // was written in between, so a result computed from the rows still holds.
    virtual long long change_count() const = 0;

    // Runs `corpo` as one transaction, holding the connection for its whole
    // length so that no other thread's statement joins it: COMMIT when it
    // returns, ROLLBACK (and the exception passed on) when it throws or when
    // the COMMIT fails. One commit, so one sync of the disk, for several
    // rows.
    virtual void transacao(const std::function<void()>& corpo) = 0;

    // Fills a freshly constructed record from the row with that id. Throws
    // "No record found in table '<table>' with id = <id>".
    template <typename T>
    void load_first(T& object, int id);

    // Fills a freshly constructed record from the first matching row (every
    // matching row is read). Throws
    // "No record found in table '<table>' with given conditions".
    template <typename T>
    void load_first(T& object, const Conditions& conditions);

    // Makes `list` hold exactly the matching rows. Elements that already
    // exist are mapped over, keeping their loaded associations and
    // composites, so pass an empty vector.
    template <typename T>
    void load(std::vector<T>& list, const Conditions& conditions, const OrderBy& order, const Limit& limit);
    template <typename T>
    void load(std::vector<T>& list, const Conditions& conditions) {
        load(list, conditions, OrderBy(), Limit());
    }
    template <typename T>
    void load(std::vector<T>& list) {
        load(list, Conditions(), OrderBy(), Limit());
    }

    // Maps rows fetched with get_mapper_proxies (for callers that build their
    // own WHERE text): `list` is resized to the number of proxies.
    template <typename T>
    void load_list_with_proxies(std::vector<T>& list, const MapperProxyList& proxies);

    // INSERT or UPDATE of the record, columns in map_attributes order.
    template <typename T>
    void dump(T& object);
};

template <typename T>
void BasicORMapper::load_first(T& object, int id) {
    Conditions conditions("id = :id");
    conditions("id", id);
    const MapperProxyList proxies =
        get_mapper_proxies(T::table_name(), conditions.make_where(), conditions, std::string(), std::string());
    if (proxies.empty())
        throw Exception(std::string("No record found in table '") + T::table_name() +
                        "' with id = " + std::to_string(id));
    object.map_attributes(*proxies.front());
}

template <typename T>
void BasicORMapper::load_first(T& object, const Conditions& conditions) {
    const MapperProxyList proxies =
        get_mapper_proxies(T::table_name(), conditions.make_where(), conditions, std::string(), std::string());
    if (proxies.empty())
        throw Exception(std::string("No record found in table '") + T::table_name() + "' with given conditions");
    object.map_attributes(*proxies.front());
}

template <typename T>
void BasicORMapper::load(std::vector<T>& list, const Conditions& conditions, const OrderBy& order,
                         const Limit& limit) {
    const MapperProxyList proxies =
        get_mapper_proxies(T::table_name(), conditions.make_where(), conditions, order.clause(), limit.clause());
    load_list_with_proxies(list, proxies);
}

template <typename T>
void BasicORMapper::load_list_with_proxies(std::vector<T>& list, const MapperProxyList& proxies) {
    list.resize(proxies.size());
    for (std::size_t i = 0; i < proxies.size(); ++i) list[i].map_attributes(*proxies[i]);
}

template <typename T>
void BasicORMapper::dump(T& object) {
    AnyList values;
    DumpProxy proxy(*this, values);
    object.map_attributes(proxy);
    dump_object(T::table_name(), proxy, values);
}

}} // namespace QEL::DB
