#pragma once
// A mapper over a real test database that refuses every write on demand, the
// way SQLite does when the disk is full.
#include <optional>
#include <string>

#include "qel/db/mapper/or_mapper.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

namespace qeltest {

// SQLite's text for a write on a full disk.
inline const char* const CHEIO = "Insertion failed because database is full";

// The test's mapper, refusing every write while `falha` holds SQLite's text.
class MapperQueFalha : public QEL::DB::ORMapper<Torvi::DB::Adapters::SQLite::Connection> {
public:
    using ORMapper::ORMapper;

    std::optional<std::string> falha;
    // With `falha` set: how many writes still go through before it applies.
    int escritas_antes_da_falha = 0;

    void dump_object(const std::string& table, QEL::DB::DumpProxy& proxy,
                     const QEL::DB::AnyList& values) override {
        recusar();
        ORMapper::dump_object(table, proxy, values);
    }
    int update_object(const std::string& table, int id, const QEL::DB::AnyList& values,
                      const QEL::DB::Conditions& guard) override {
        recusar();
        return ORMapper::update_object(table, id, values, guard);
    }
    using ORMapper::update_object;

private:
    void recusar() {
        if (!falha) return;
        if (escritas_antes_da_falha > 0) {
            --escritas_antes_da_falha;
            return;
        }
        throw Torvi::DB::Adapters::SQLite::Exception(*falha);
    }
};

} // namespace qeltest
