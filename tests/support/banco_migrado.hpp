#pragma once
// The schema the server builds, for tests that need it in each case's own
// database. The migrations, and the hash of the seeded password among them
// (tens of milliseconds of CPU), run once per test program into a template;
// each case gets a page-for-page copy of it through SQLite's backup API.
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "qel/db/migrator.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace qeltest {

// Replaces the (new, empty) database of `destino` with a migrated one.
inline void migrar(Torvi::DB::Adapters::SQLite::Connection& destino) {
    struct Modelo {
        TempDir dir;
        Torvi::DB::Adapters::SQLite::Connection conexao{dir.file("modelo.dat")};
        Modelo() { QEL::DB::Migrator::migrate(conexao); }
    };
    static Modelo modelo;
    sqlite3_backup* copia = sqlite3_backup_init(destino.handle(), "main", modelo.conexao.handle(), "main");
    if (copia == nullptr)
        throw std::runtime_error(std::string("copy of the migrated template: ") + sqlite3_errmsg(destino.handle()));
    const int rc = sqlite3_backup_step(copia, -1);
    sqlite3_backup_finish(copia);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("copy of the migrated template: ") + sqlite3_errstr(rc));
}

} // namespace qeltest
