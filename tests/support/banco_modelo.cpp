// qel_banco_modelo FILE: writes a server database migrated to the current
// schema, as the server leaves it after its first start. The build makes one
// (test-db/ of the build tree) and the daemon tests' rig copies it into each
// data directory: on an empty directory the server's first start pays over a
// hundred synced writes for the migrations, a second or more per test on a
// busy disk. The server's own first start keeps the tests that start it on
// an empty directory (tests/qel/server/process/test_lifecycle.cpp).
#include <exception>
#include <iostream>

#include "qel/db/migrator.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: qel_banco_modelo ARQUIVO\n";
        return 2;
    }
    try {
        Torvi::DB::Adapters::SQLite::Connection connection(argv[1]);
        // A file the build throws away if the machine stops: no syncs.
        connection.execute("PRAGMA synchronous=OFF;");
        QEL::DB::Migrator::migrate(connection);
        QEL::DB::Migrator::proteger_senhas(connection);
    } catch (const std::exception& e) {
        std::cerr << "qel_banco_modelo: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
