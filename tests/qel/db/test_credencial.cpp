#include <gtest/gtest.h>

#include "mapper_fixture.hpp"
#include "qel/db/model/credencial.hpp"
#include "qel/db/model/usuario.hpp"
#include "qel/db/senha.hpp"
#include "support/banco_migrado.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;

namespace {

class CredencialTest : public qeltest::MapperTest {
protected:
    CredencialTest() {
        setup_sql(qeltest::admin_schema);
        conta("admin", "s3nha-forte");
        conta("operador", "outra senha");
    }

    Usuario conta(const std::string& nome, const std::string& senha) {
        Usuario u;
        u.usuario = nome;
        Credencial::definir_senha(u, senha);
        mapper_.dump(u);
        return u;
    }
};

} // namespace

TEST_F(CredencialTest, PasswordIsStoredOnlyAsAHash) {
    const std::string stored = std::any_cast<std::string>(cell("SELECT senha FROM usuario WHERE usuario = 'admin'"));
    EXPECT_NE(stored, "s3nha-forte");
    EXPECT_EQ(stored.find("s3nha-forte"), std::string::npos);
    EXPECT_TRUE(Senha::eh_hash(stored)) << stored;
}

TEST_F(CredencialTest, LoginCases) {
    struct Case {
        const char* legend;
        const char* usuario;
        const char* senha;
        bool ok;
    };
    const Case cases[] = {
        {"right password", "admin", "s3nha-forte", true},
        {"second account", "operador", "outra senha", true},
        {"wrong password", "admin", "s3nha-fraca", false},
        {"another account's password", "admin", "outra senha", false},
        {"empty password", "admin", "", false},
        {"unknown user", "ninguem", "s3nha-forte", false},
        {"name differs in case", "Admin", "s3nha-forte", false},
        {"injection in the name", "admin' OR '1'='1", "x", false},
        {"injection commenting out the rest", "admin' --", "x", false},
        {"injection in the password", "admin", "' OR '1'='1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(Credencial::autenticar(mapper_, c.usuario, c.senha), c.ok);
    }
}

TEST_F(CredencialTest, NameTravelsAsAParameterNeverInTheSqlText) {
    const std::string nome = "x' OR usuario IS NOT NULL --";
    EXPECT_FALSE(Credencial::autenticar(mapper_, nome, "s3nha-forte"));
    EXPECT_EQ(last_sql(), "SELECT * FROM usuario WHERE usuario = :usuario");
}

TEST_F(CredencialTest, PlainTextStoredPasswordNeverMatches) {
    setup_sql("INSERT INTO usuario (usuario, senha) VALUES ('legado', 'tulpo');");
    EXPECT_FALSE(Credencial::autenticar(mapper_, "legado", "tulpo"));
    setup_sql("INSERT INTO usuario (usuario, senha) VALUES ('vazio', NULL);");
    EXPECT_FALSE(Credencial::autenticar(mapper_, "vazio", ""));
}

TEST_F(CredencialTest, ChangedPasswordReplacesTheOldOne) {
    Usuario admin;
    mapper_.load_first(admin, Conditions()("usuario", "admin"));
    Credencial::definir_senha(admin, "nova-senha");
    mapper_.dump(admin);
    EXPECT_TRUE(Credencial::autenticar(mapper_, "admin", "nova-senha"));
    EXPECT_FALSE(Credencial::autenticar(mapper_, "admin", "s3nha-forte"));
    EXPECT_TRUE(Credencial::autenticar(mapper_, "operador", "outra senha"));
}

TEST_F(CredencialTest, AnyOfTwoAccountsWithTheSameNameMayLogIn) {
    conta("admin", "segunda");
    EXPECT_TRUE(Credencial::autenticar(mapper_, "admin", "segunda"));
    EXPECT_TRUE(Credencial::autenticar(mapper_, "admin", "s3nha-forte"));
    EXPECT_FALSE(Credencial::autenticar(mapper_, "admin", "terceira"));
}

// The login must work against the schema the server really builds, whose
// seeded administrator the migration turns into a hash.
class MigratedCredencialTest : public qeltest::MapperTest {
protected:
    MigratedCredencialTest() { qeltest::migrar(*connection_); }
};

TEST_F(MigratedCredencialTest, SeededAdministratorLogsInWithItsPasswordOnly) {
    EXPECT_TRUE(Credencial::autenticar(mapper_, "admin", "tulpo"));
    EXPECT_FALSE(Credencial::autenticar(mapper_, "admin", "tulpa"));
    std::vector<Usuario> contas;
    mapper_.load(contas);
    ASSERT_EQ(contas.size(), 1u);
    EXPECT_TRUE(Senha::eh_hash(contas[0].senha.value()));
}

namespace {

// A migrated database (admin/tulpo) whose statements are counted, with the
// process-wide credential cache emptied.
class CacheCredencialTest : public ::testing::Test {
protected:
    // The schema is built before the mapper is made on the connection.
    CacheCredencialTest()
        : connection(dir.file("db.sqlite")), mapper((qeltest::migrar(connection), connection)) {
        mapper.set_statement_observer([this](const std::string&) { ++queries; });
        QEL::DB::Model::Credencial::usuarios_alterados();
    }

    qeltest::TempDir dir;
    Torvi::DB::Adapters::SQLite::Connection connection;
    QEL::DB::ORMapper<Torvi::DB::Adapters::SQLite::Connection> mapper;
    int queries = 0;
};

namespace C = QEL::DB::Model::Credencial;

// A success is remembered (no query the second time) until the accounts change.
TEST_F(CacheCredencialTest, RemembersASuccessUntilTheAccountsChange) {
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
    const int after_first = queries;
    EXPECT_GT(after_first, 0);
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
    EXPECT_EQ(queries, after_first) << "the second check is answered from memory";
    EXPECT_FALSE(C::autenticar_em_cache(mapper, "admin", "errada")) << "a failure is never remembered";
    EXPECT_FALSE(C::autenticar_em_cache(mapper, "admin", "errada"));

    // The account's password changes: the old one is checked again, and fails.
    connection.execute("UPDATE usuario SET senha = 'x' WHERE usuario = 'admin';");
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "admin", "tulpo")) << "still remembered: nobody said it changed";
    C::usuarios_alterados();
    EXPECT_FALSE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
}

// The question every page asks: the answer follows the seeded account's
// password, and is remembered (no query) until the accounts change.
TEST_F(CacheCredencialTest, InitialPasswordFollowsTheSeededAccountAndIsRememberedUntilAChange) {
    EXPECT_TRUE(C::senha_inicial_em_uso(mapper)) << "a fresh database has admin/tulpo";
    const int after_first = queries;
    EXPECT_TRUE(C::senha_inicial_em_uso(mapper));
    EXPECT_EQ(queries, after_first) << "the second page is answered from memory";

    // Another account with the initial password does not count; only the
    // seeded account's name does.
    Usuario outro;
    outro.usuario = "operador";
    C::definir_senha(outro, C::senha_inicial);
    mapper.dump(outro);

    std::vector<Usuario> admin;
    mapper.load(admin, Conditions()("usuario", std::string("admin")));
    ASSERT_EQ(admin.size(), 1u);
    C::definir_senha(admin[0], "nova senha");
    mapper.dump(admin[0]);
    EXPECT_FALSE(C::senha_inicial_em_uso(mapper)) << "definir_senha() told the cache";

    // Changed behind the cache's back (by hand in the database): the
    // remembered answer holds until someone says the accounts changed.
    const std::string hash_inicial = QEL::DB::Senha::gerar_hash(C::senha_inicial);
    connection.execute("UPDATE usuario SET senha = '" + hash_inicial + "' WHERE usuario = 'admin';");
    EXPECT_FALSE(C::senha_inicial_em_uso(mapper));
    C::usuarios_alterados();
    EXPECT_TRUE(C::senha_inicial_em_uso(mapper));

    // Without the account at all there is nothing to warn about.
    connection.execute("DELETE FROM usuario WHERE usuario = 'admin';");
    C::usuarios_alterados();
    EXPECT_FALSE(C::senha_inicial_em_uso(mapper));
}

// The factory login and the question of the factory password derive the
// same key: whichever comes first answers the other without a query, and a
// refused factory login answers "no".
TEST_F(CacheCredencialTest, FactoryLoginAndInitialPasswordQuestionShareOneDerivation) {
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
    int antes = queries;
    EXPECT_TRUE(C::senha_inicial_em_uso(mapper));
    EXPECT_EQ(queries, antes) << "the login answered the question";

    C::usuarios_alterados();
    EXPECT_TRUE(C::senha_inicial_em_uso(mapper));
    antes = queries;
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
    EXPECT_EQ(queries, antes) << "the question answered the login";
    EXPECT_FALSE(C::autenticar_em_cache(mapper, "admin", "errada")) << "only the factory password is shared";

    // Another account's login with the factory password says nothing
    // about the seeded account.
    Usuario outro;
    outro.usuario = "operador";
    C::definir_senha(outro, C::senha_inicial);
    mapper.dump(outro);
    connection.execute("UPDATE usuario SET senha = 'x' WHERE usuario = 'admin';");
    C::usuarios_alterados();
    EXPECT_TRUE(C::autenticar_em_cache(mapper, "operador", "tulpo"));
    EXPECT_FALSE(C::senha_inicial_em_uso(mapper));

    // The factory login refused: the question is answered "no" from it.
    C::usuarios_alterados();
    EXPECT_FALSE(C::autenticar_em_cache(mapper, "admin", "tulpo"));
    antes = queries;
    EXPECT_FALSE(C::senha_inicial_em_uso(mapper));
    EXPECT_EQ(queries, antes) << "the refused login answered the question";
}

} // namespace
