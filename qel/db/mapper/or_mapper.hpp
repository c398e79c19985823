#pragma once
#include <functional>
#include <string>

#include "qel/db/mapper/basic_or_mapper.hpp"

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {
class Connection;
}}}} // namespace Torvi::DB::Adapters::SQLite

namespace QEL { namespace DB {

// The mapper over one kind of connection; only SQLite exists.
template <typename Connection>
class ORMapper;

// Refers to a connection it does not own; the connection must outlive it.
// Holds no state of its own besides the optional observer, so one instance
// serves every thread.
template <>
class ORMapper<Torvi::DB::Adapters::SQLite::Connection> : public BasicORMapper {
public:
    using Connection = Torvi::DB::Adapters::SQLite::Connection;
    // Sees the text of every statement just before it is prepared.
    using StatementObserver = std::function<void(const std::string& sql)>;

    explicit ORMapper(Connection& connection) : connection_(connection) {}

    void execute(const std::string& sql) override;
    MapperProxyList get_mapper_proxies(const std::string& table, const std::string& where, const AnyList& values,
                                       const std::string& order, const std::string& limit) override;
    void dump_object(const std::string& table, DumpProxy& proxy, const AnyList& values) override;
    void destroy_object(const std::string& table, int id) override;
    void update_object(const std::string& table, int id, const AnyList& values) override;
    int update_object(const std::string& table, int id, const AnyList& values, const Conditions& guard) override;
    int count_objects(const std::string& table, const AnyList& values) override;
    long long change_count() const override;
    void transacao(const std::function<void()>& corpo) override;

    // For diagnostics and tests. Set it before the mapper is shared between
    // threads; it is called with the connection lock not yet taken.
    void set_statement_observer(StatementObserver observer) { observer_ = std::move(observer); }

    Connection& connection() const { return connection_; }

private:
    void observe(const std::string& sql) const {
        if (observer_) observer_(sql);
    }

    Connection& connection_;
    StatementObserver observer_;
};

}} // namespace QEL::DB
