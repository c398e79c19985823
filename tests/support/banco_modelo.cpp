// qel_banco_modelo FILE: writes a server database migrated to the current
// schema, as the server leaves it after its first start. The build makes one
// (test-db/ of the build tree) and the daemon tests' rig copies it into each
// data directory: on an empty directory the server's first start pays over a
// hundred synced writes for the migrations, a second or more per test on a
// busy disk. The server's own first start keeps the tests that start it on
// an empty directory (tests/qel/server/process/test_lifecycle.cpp).
//
// Its accounts' passwords are hashed with 1,000 iterations instead of the
// server's 100,000. The server verifies a login at the count its hash
// carries, and the daemon tests log in hundreds of times in a suite run,
// each login a key derivation of some 40 ms of CPU at the full count.
// The server's own hashing is what the unit tests of qel/db check, and a
// password a test sets through the pages gets the full count.
#include <any>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/db/migrator.hpp"
#include "qel/db/senha.hpp"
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
        // The migrations seed the account with the initial password and
        // hash it; that hash is made again at the lower count.
        const std::string senha_inicial = "tulpo";
        std::vector<int> contas;
        {
            auto st = connection.create_statement("SELECT id, CAST(senha AS TEXT) AS senha FROM usuario");
            while (st.step())
                if (QEL::DB::Senha::verificar(std::any_cast<std::string>(st.columns()["senha"].value), senha_inicial))
                    contas.push_back(std::any_cast<int>(st.columns()["id"].value));
        }
        if (contas.empty()) throw std::runtime_error("nenhuma conta com a senha inicial depois das migracoes");
        for (const int id : contas) {
            auto st = connection.create_statement("UPDATE usuario SET senha = :senha WHERE id = :id");
            st.params()[":senha"].bind(QEL::DB::Senha::gerar_hash(senha_inicial, 1000));
            st.params()[":id"].bind(id);
            st.step();
        }
    } catch (const std::exception& e) {
        std::cerr << "qel_banco_modelo: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
