/*
 * Checks the schema migrator against a real SQLite file in a fresh temporary directory for each
 * test. The cases cover a new file, files stopped at earlier versions, failing steps, and version
 * rows that are missing, null, negative or newer than current. Small helpers turn query results
 * into strings so whole tables compare as nested vectors. Byte-for-byte reads of the file show
 * when a run wrote nothing. Tests that prepare an older file do so in an inner scope, so that
 * connection closes before the file is reopened and migrated again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <any>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qel/db/migrator.hpp"
#include "qel/db/senha.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

using QEL::DB::Migrator;
using Torvi::DB::Adapters::SQLite::Connection;
using Torvi::DB::Adapters::SQLite::Exception;
using Torvi::DB::Adapters::SQLite::Statement;
namespace Senha = QEL::DB::Senha;

namespace {

// Reads every row of a query; NULL cells as "NULL", numbers in decimal.
std::vector<std::vector<std::string>> rows(Connection& connection, const std::string& sql)
{
    std::vector<std::vector<std::string>> result;
    Statement statement = connection.create_statement(sql);
    while (statement.step()) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < statement.columns().size(); ++i) {
            // Each cell is a std::any. An empty one means NULL, a double prints with six decimals
            // through std::to_string, and any type other than int, double or string makes the
            // final cast throw std::bad_any_cast.
            const std::any& value = statement.columns()[i].value;
            if (!value.has_value())
                row.push_back("NULL");
            else if (const int* n = std::any_cast<int>(&value))
                row.push_back(std::to_string(*n));
            else if (const double* d = std::any_cast<double>(&value))
                row.push_back(std::to_string(*d));
            else
                row.push_back(std::any_cast<std::string>(value));
        }
        result.push_back(row);
    }
    return result;
}

std::string single(Connection& connection, const std::string& sql)
{
    const auto result = rows(connection, sql);
    // Records a failure without stopping the test when the query gives other than one row of one
    // cell; the caller then gets "(none)" or the first cell.
    EXPECT_EQ(1u, result.size()) << sql;
    EXPECT_EQ(1u, result.empty() ? 0 : result[0].size()) << sql;
    return result.empty() || result[0].empty() ? "(none)" : result[0][0];
}

int version(Connection& connection)
{
    // std::stoi throws if the cell is not a number, for instance "(none)" when db_schema has no
    // row.
    return std::stoi(single(connection, "SELECT version FROM db_schema"));
}

std::string file_bytes(const std::string& path)
{
    // Binary mode keeps the bytes exactly as stored; a file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string message_of(const std::function<void()>& action)
{
    // Only the adapter's Exception is caught; anything else, such as std::bad_any_cast, reaches
    // the test unchanged.
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Column names and declared types, in order, as "name TYPE" texts.
std::vector<std::string> columns_of(Connection& connection, const std::string& table)
{
    std::vector<std::string> result;
    // The table name is pasted into the SQL text, so callers pass only the literal names used in
    // these tests.
    for (const auto& row : rows(connection, "SELECT name, type FROM pragma_table_info('" + table + "')"))
        result.push_back(row[0] + " " + row[1]);
    return result;
}

class MigratorTest : public ::testing::Test {
protected:
    // A new temporary directory per test means each test starts with no database file.
    std::string path() const { return dir_.file("qelupsserver.dat"); }

    qeltest::TempDir dir_;
};

TEST_F(MigratorTest, FreshFileGetsEveryStep)
{
    Connection connection(path());
    // Without a target version, every step up to current_version runs.
    Migrator::migrate(connection);

    EXPECT_EQ(6, version(connection));
    EXPECT_EQ(Migrator::current_version, version(connection));
    EXPECT_EQ("1", single(connection, "SELECT COUNT(*) FROM db_schema"));

    // 109 rows: the generic model with no code, plus 108 catalogue entries.
    EXPECT_EQ("109", single(connection, "SELECT COUNT(*) FROM modelo"));
    const std::vector<std::vector<std::string>> generic = {{"1", "NULL", "(Nobreak QEL)"}};
    EXPECT_EQ(generic, rows(connection, "SELECT id, codigo, descricao FROM modelo WHERE codigo IS NULL"));

    const std::vector<std::vector<std::string>> cliente = {{"1", "localhost", "NULL", "0", "NULL"}};
    EXPECT_EQ(cliente, rows(connection, "SELECT id, ip, porta, acao_cliente, script_id FROM cliente"));

    const auto usuario = rows(connection, "SELECT id, usuario, senha FROM usuario");
    ASSERT_EQ(1u, usuario.size());
    EXPECT_EQ("admin", usuario[0][1]);
    // The seeded password is stored hashed, and only the seeded text verifies against it.
    EXPECT_NE("tulpo", usuario[0][2]);
    EXPECT_TRUE(Senha::eh_hash(usuario[0][2])) << usuario[0][2];
    EXPECT_TRUE(Senha::verificar(usuario[0][2], "tulpo"));
    EXPECT_FALSE(Senha::verificar(usuario[0][2], "admin"));

    for (const char* table : {"configuracao_equipamento", "equipamento", "evento", "destinatario_notificacao",
                              "evento_notificacao", "log", "script"})
        EXPECT_EQ("0", single(connection, std::string("SELECT COUNT(*) FROM ") + table)) << table;
}

TEST_F(MigratorTest, CatalogueCodesAndDescriptions)
{
    Connection connection(path());
    Migrator::migrate(connection);

    // Codes 1 to 109 minus the two gaps give 107; adding 113 makes 108, which is the 109 rows less
    // the generic one.
    std::vector<int> expected;
    for (int code = 1; code <= 109; ++code)
        if (code != 14 && code != 35)
            expected.push_back(code);
    expected.push_back(113);

    std::vector<int> codes;
    std::set<std::string> names;
    // Starts at the generic row's id 1, so the first catalogue row must have id 2 and each later
    // id must be one more than the last.
    int previous_id = 1;
    for (const auto& row : rows(connection, "SELECT id, codigo, descricao FROM modelo WHERE codigo IS NOT NULL"
                                            " ORDER BY id")) {
        const int id = std::stoi(row[0]);
        const int code = std::stoi(row[1]);
        EXPECT_EQ(previous_id + 1, id) << "catalogue rows follow the generic row in code order";
        previous_id = id;
        codes.push_back(code);
        const std::string& name = row[2];
        EXPECT_FALSE(name.empty()) << code;
        // The allowed length depends on the code: 33 characters up to code 65, 36 above it.
        EXPECT_LE(name.size(), code <= 65 ? 33u : 36u) << code << " " << name;
        EXPECT_TRUE(names.insert(name).second) << "repeated: " << name;
    }
    EXPECT_EQ(expected, codes);
}

TEST_F(MigratorTest, SchemaAtCurrentVersion)
{
    Connection connection(path());
    Migrator::migrate(connection);

    // A std::map iterates its keys in sorted order, which matches ORDER BY name for these ASCII
    // names, so one loop can build both the table list and the per-table column checks.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"db_schema", {"version INTEGER"}},
        {"modelo", {"id INTEGER", "codigo INTEGER", "descricao TEXT"}},
        {"configuracao_equipamento",
         {"id INTEGER", "data_inicio DATETIME", "equipamento_id INTEGER", "versao_firmware INTEGER",
          "subtensao_120v FLOAT", "sobretensao_120v FLOAT", "subtensao_220v FLOAT", "sobretensao_220v FLOAT",
          "tensao_nominal_120v FLOAT", "tensao_nominal_220v FLOAT", "corrente_carregador FLOAT"}},
        {"equipamento",
         {"id INTEGER", "configuracao_equipamento_id INTEGER", "modelo_id INTEGER", "versao_placa INTEGER",
          "quantidade_baterias INTEGER", "tensao_entrada_nominal FLOAT", "tensao_saida_nominal FLOAT",
          "mede_temperatura INTEGER", "mede_tensao_saida INTEGER", "mede_corrente_carregador INTEGER",
          "tipo_bateria INTEGER"}},
        {"evento",
         {"id INTEGER", "created_at DATETIME", "equipamento_id INTEGER", "configuracao_equipamento_id INTEGER",
          "tipo INTEGER", "tensao_entrada FLOAT", "tensao_saida FLOAT", "tensao_entrada_nominal FLOAT",
          "tensao_saida_nominal FLOAT", "tensao_entrada_minima FLOAT", "tensao_entrada_maxima FLOAT",
          "temperatura FLOAT", "corrente_carregador FLOAT", "tensao_bateria FLOAT", "carga FLOAT",
          "potencia_excessiva INTEGER", "modo_inversor INTEGER", "bateria_baixa INTEGER",
          "rede_em_falha INTEGER", "queda_abrupta_rede INTEGER", "bypass_ativo INTEGER",
          "carregador_ativo INTEGER"}},
        {"destinatario_notificacao", {"id INTEGER", "endereco TEXT"}},
        {"evento_notificacao", {"id INTEGER", "destinatario_notificacao_id INTEGER", "tipo_evento INTEGER"}},
        {"log", {"id INTEGER", "created_at DATETIME", "mensagem TEXT"}},
        {"cliente", {"id INTEGER", "ip TEXT", "porta INTEGER", "acao_cliente INTEGER", "script_id INTEGER"}},
        {"script", {"id INTEGER", "nome TEXT", "conteudo TEXT"}},
        {"usuario", {"id INTEGER", "usuario TEXT", "senha TEXT"}},
    };
    std::vector<std::string> tables;
    for (const auto& row : rows(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        tables.push_back(row[0]);
    std::vector<std::string> expected_tables;
    for (const auto& [table, columns] : expected) {
        expected_tables.push_back(table);
        EXPECT_EQ(columns, columns_of(connection, table)) << table;
    }
    // Comparing whole lists also shows that no extra table exists.
    EXPECT_EQ(expected_tables, tables);

    const std::vector<std::vector<std::string>> indexes = {
        {"ix_evento_equipamento_id_tipo_created_at", "evento"}, {"ix_modelo_codigo", "modelo"}};
    EXPECT_EQ(indexes, rows(connection, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index'"
                                        " ORDER BY name"));
    // Index columns are joined in key order by seqno, so an index with its columns reordered
    // fails.
    EXPECT_EQ("equipamento_id,tipo,created_at",
              single(connection, "SELECT group_concat(name) FROM (SELECT name FROM"
                                 " pragma_index_info('ix_evento_equipamento_id_tipo_created_at') ORDER BY seqno)"));
}

TEST_F(MigratorTest, UpToStopsAtTheGivenVersion)
{
    Connection connection(path());
    // Target 0 only sets up the version table; the model table does not exist yet.
    Migrator::migrate(connection, 0);
    EXPECT_EQ(0, version(connection));
    EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'modelo'"));
    Migrator::migrate(connection, 1);
    EXPECT_EQ(1, version(connection));
    // Version 1 seeds 64 models and still names the address column email; by version 3 all 109
    // models exist and the password is still plain.
    EXPECT_EQ("64", single(connection, "SELECT COUNT(*) FROM modelo"));
    EXPECT_EQ("email TEXT", columns_of(connection, "destinatario_notificacao").at(1));
    Migrator::migrate(connection, 3);
    EXPECT_EQ(3, version(connection));
    EXPECT_EQ("109", single(connection, "SELECT COUNT(*) FROM modelo"));
    EXPECT_EQ("tulpo", single(connection, "SELECT senha FROM usuario WHERE usuario = 'admin'"))
        << "the seed itself is plain; only the last step hashes it";
}

TEST_F(MigratorTest, VersionTwoRunsOnlyTheLaterSteps)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 2);
        // Sentinels: scripts 1 and 2 would bring these rows back.
        connection.execute("DELETE FROM modelo; DELETE FROM cliente;");
    }
    Connection connection(path());
    // A new connection on the same file. The deleted rows staying gone shows that scripts 1 and 2
    // did not run again, while the later steps still hashed the password and renamed the column.
    Migrator::migrate(connection);
    EXPECT_EQ(Migrator::current_version, version(connection));
    EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM modelo"));
    EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM cliente"));
    EXPECT_TRUE(Senha::verificar(single(connection, "SELECT senha FROM usuario WHERE usuario = 'admin'"), "tulpo"));
    EXPECT_EQ("endereco TEXT", columns_of(connection, "destinatario_notificacao").at(1));
}

TEST_F(MigratorTest, AddressesSurviveTheColumnRename)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 3);
        // The rows hold values of different kinds, including a NULL and one made of digits after a
        // plus sign. All of them must pass through the column rename unchanged.
        connection.execute("INSERT INTO destinatario_notificacao (id, email) VALUES (3, 'ana@example.com');"
                           "INSERT INTO destinatario_notificacao (id, email) VALUES (10, '+5551999990000');"
                           "INSERT INTO destinatario_notificacao (id, email) VALUES (11, NULL);"
                           "INSERT INTO destinatario_notificacao (id, email) VALUES (12, '10.0.0.7:162');");
    }
    Connection connection(path());
    Migrator::migrate(connection);
    const std::vector<std::vector<std::string>> expected = {
        {"3", "ana@example.com"}, {"10", "+5551999990000"}, {"11", "NULL"}, {"12", "10.0.0.7:162"}};
    EXPECT_EQ(expected, rows(connection, "SELECT id, endereco FROM destinatario_notificacao ORDER BY id"));
    // The digit string is still stored as text after the copy, not turned into a number.
    EXPECT_EQ("text", single(connection, "SELECT typeof(endereco) FROM destinatario_notificacao WHERE id = 10"));
    // The rename leaves no temporary table named t behind.
    EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 't'"));
}

// Step 6: script bodies become text. Every row keeps its id, name and body;
// a body the INTEGER column had already turned into a number comes back as
// that number's text (its lost digits cannot be recovered), and from then on
// a body that reads as a number keeps every digit.
TEST_F(MigratorTest, ScriptBodiesBecomeTextAndKeepEveryRow)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 5);
        connection.execute("INSERT INTO script (id, nome, conteudo) VALUES (3, 'parar', '#!/bin/sh\ninit 0\n');"
                           "INSERT INTO script (id, nome, conteudo) VALUES (7, 'numero', '007');"
                           "INSERT INTO script (id, nome, conteudo) VALUES (9, 'vazio', NULL);"
                           "INSERT INTO cliente (ip, acao_cliente, script_id) VALUES ('10.0.0.5', 1, 7);");
        // At version 5 the body column is INTEGER, so '007' is already stored as the number 7
        // before the migration.
        EXPECT_EQ("integer", single(connection, "SELECT typeof(conteudo) FROM script WHERE id = 7"));
    }
    Connection connection(path());
    Migrator::migrate(connection);
    EXPECT_EQ(Migrator::current_version, version(connection));
    const std::vector<std::vector<std::string>> scripts = {
        {"3", "parar", "#!/bin/sh\ninit 0\n", "text"}, {"7", "numero", "7", "text"}, {"9", "vazio", "NULL", "null"}};
    EXPECT_EQ(scripts, rows(connection, "SELECT id, nome, conteudo, typeof(conteudo) FROM script ORDER BY id"));
    // The client's reference to script 7 survives the rebuild of the script table.
    EXPECT_EQ("7", single(connection, "SELECT script_id FROM cliente WHERE ip = '10.0.0.5'"));
    // Inserted after the migration, the same text keeps its leading zeros.
    connection.execute("INSERT INTO script (nome, conteudo) VALUES ('zeros', '007')");
    EXPECT_EQ("007", single(connection, "SELECT conteudo FROM script WHERE nome = 'zeros'"));
}

TEST_F(MigratorTest, PlainPasswordsAtVersionFourAreHashed)
{
    // Hashed up front so the test can check that the migration leaves an existing hash exactly as
    // it was.
    std::string already_hashed = Senha::gerar_hash("ja protegida");
    {
        Connection connection(path());
        Migrator::migrate(connection, 4);
        EXPECT_EQ(4, version(connection));
        Statement insert = connection.create_statement("INSERT INTO usuario (usuario, senha) VALUES (:u, :s)");
        insert.params()[":u"].bind("operador");
        insert.params()[":s"].bind("segredo 123");
        insert.step();
        // Edge cases: NULL must stay NULL, while an empty string is hashed like any other
        // password.
        connection.execute("INSERT INTO usuario (usuario, senha) VALUES ('sem senha', NULL);"
                           "INSERT INTO usuario (usuario, senha) VALUES ('vazia', '');");
        Statement hashed = connection.create_statement("INSERT INTO usuario (usuario, senha) VALUES ('hash', :s)");
        hashed.params()[":s"].bind(already_hashed);
        hashed.step();
    }
    Connection connection(path());
    Migrator::migrate(connection);
    EXPECT_EQ(Migrator::current_version, version(connection));

    std::map<std::string, std::string> senha;
    for (const auto& row : rows(connection, "SELECT usuario, senha FROM usuario"))
        senha[row[0]] = row[1];
    ASSERT_EQ(5u, senha.size());
    EXPECT_TRUE(Senha::verificar(senha["admin"], "tulpo"));
    EXPECT_TRUE(Senha::verificar(senha["operador"], "segredo 123"));
    EXPECT_FALSE(Senha::verificar(senha["operador"], "tulpo"));
    EXPECT_TRUE(Senha::verificar(senha["vazia"], ""));
    EXPECT_EQ("NULL", senha["sem senha"]);
    EXPECT_EQ(already_hashed, senha["hash"]) << "a stored hash is not hashed again";
    EXPECT_NE(senha["admin"].substr(0, 45), senha["operador"].substr(0, 45)) << "each password gets its own salt";
}

TEST_F(MigratorTest, FailureWhileHashingLeavesEveryPasswordAndTheVersion)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 4);
        // The admin row is updated first; the failure on the second row must
        // undo it too.
        connection.execute("INSERT INTO usuario (usuario, senha) VALUES ('operador', 'segredo');"
                           "CREATE TRIGGER bloqueio BEFORE UPDATE ON usuario WHEN OLD.usuario = 'operador'"
                           " BEGIN SELECT RAISE(ABORT, 'bloqueado'); END;");
    }
    Connection connection(path());
    // The trigger's RAISE(ABORT) reaches the caller as the adapter's constraint-violation message.
    EXPECT_EQ("SQLite: Abort due to constraint violation", message_of([&] { Migrator::migrate(connection); }));
    // A nonzero autocommit means no transaction is still open after the failure.
    EXPECT_NE(0, sqlite3_get_autocommit(connection.handle())) << "transaction left open";
    // The version and the admin password, updated before the failing row, are both back as they
    // were.
    EXPECT_EQ(4, version(connection));
    const std::vector<std::vector<std::string>> plain = {{"admin", "tulpo"}, {"operador", "segredo"}};
    EXPECT_EQ(plain, rows(connection, "SELECT usuario, senha FROM usuario ORDER BY id"));

    // With the trigger gone, the same migration is retried from version 4 and completes.
    connection.execute("DROP TRIGGER bloqueio;");
    Migrator::migrate(connection);
    EXPECT_EQ(Migrator::current_version, version(connection));
    EXPECT_TRUE(Senha::verificar(single(connection, "SELECT senha FROM usuario WHERE usuario = 'operador'"),
                                 "segredo"));
}

// What the server runs at every start, after the migration: a password put
// back in the clear at the current version is hashed; hashes and NULLs stay.
TEST_F(MigratorTest, PasswordsWrittenInTheClearLaterAreHashedOnDemand)
{
    Connection connection(path());
    Migrator::migrate(connection);
    // proteger_senhas returns how many passwords it hashed; that count is zero right after a
    // migration.
    EXPECT_EQ(0, Migrator::proteger_senhas(connection)) << "nothing in the clear after the migration";
    const std::string hash_admin = single(connection, "SELECT senha FROM usuario WHERE usuario = 'admin'");
    connection.execute("INSERT INTO usuario (usuario, senha) VALUES ('operador', 'nova senha');"
                       "INSERT INTO usuario (usuario, senha) VALUES ('sem senha', NULL);"
                       "INSERT INTO usuario (usuario, senha) VALUES ('numero', 1234);");

    // Two rows were in the clear, operador and numero; the NULL row and the admin hash are
    // skipped.
    EXPECT_EQ(2, Migrator::proteger_senhas(connection));
    EXPECT_NE(0, sqlite3_get_autocommit(connection.handle())) << "transaction left open";
    EXPECT_EQ(hash_admin, single(connection, "SELECT senha FROM usuario WHERE usuario = 'admin'"));
    EXPECT_TRUE(Senha::verificar(single(connection, "SELECT senha FROM usuario WHERE usuario = 'operador'"),
                                 "nova senha"));
    // A number typed without quotes is stored as an integer; it is read as
    // its text.
    EXPECT_TRUE(Senha::verificar(single(connection, "SELECT senha FROM usuario WHERE usuario = 'numero'"), "1234"));
    EXPECT_EQ("NULL", single(connection, "SELECT senha FROM usuario WHERE usuario = 'sem senha'"));
    EXPECT_EQ(0, Migrator::proteger_senhas(connection)) << "a hash is never hashed again";
    EXPECT_EQ(Migrator::current_version, version(connection));
}

TEST_F(MigratorTest, FailureWhileHashingOnDemandChangesNoPassword)
{
    Connection connection(path());
    Migrator::migrate(connection);
    // Admin is put back in the clear so that something gets hashed before the failing row.
    // Afterwards both rows must still be plain, so the batch is all or nothing.
    connection.execute("UPDATE usuario SET senha = 'tulpo';"
                       "INSERT INTO usuario (usuario, senha) VALUES ('operador', 'segredo');"
                       "CREATE TRIGGER bloqueio BEFORE UPDATE ON usuario WHEN OLD.usuario = 'operador'"
                       " BEGIN SELECT RAISE(ABORT, 'bloqueado'); END;");
    EXPECT_EQ("SQLite: Abort due to constraint violation", message_of([&] { Migrator::proteger_senhas(connection); }));
    EXPECT_NE(0, sqlite3_get_autocommit(connection.handle())) << "transaction left open";
    const std::vector<std::vector<std::string>> plain = {{"admin", "tulpo"}, {"operador", "segredo"}};
    EXPECT_EQ(plain, rows(connection, "SELECT usuario, senha FROM usuario ORDER BY id"));
}

TEST_F(MigratorTest, FailedScriptKeepsTheVersionAndIsRetried)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 3);
        // Hiding this table makes the next step, which works on it, fail.
        connection.execute("ALTER TABLE destinatario_notificacao RENAME TO guardada;");
    }
    Connection connection(path());
    EXPECT_EQ("SQLite: no such table: destinatario_notificacao",
              message_of([&] { Migrator::migrate(connection); }));
    EXPECT_NE(0, sqlite3_get_autocommit(connection.handle())) << "transaction of the script left open";
    EXPECT_EQ(3, version(connection));
    // The password still being plain shows that the hashing step after the failed one never ran.
    EXPECT_EQ("tulpo", single(connection, "SELECT senha FROM usuario"));

    // Restoring the table lets the failed step be retried from version 3.
    connection.execute("ALTER TABLE guardada RENAME TO destinatario_notificacao;");
    Migrator::migrate(connection);
    EXPECT_EQ(Migrator::current_version, version(connection));
    EXPECT_EQ("endereco TEXT", columns_of(connection, "destinatario_notificacao").at(1));
}

class CurrentOrNewerVersion : public MigratorTest, public ::testing::WithParamInterface<int> {};

TEST_P(CurrentOrNewerVersion, NothingRunsNothingIsWritten)
{
    {
        Connection connection(path());
        Migrator::migrate(connection);
        // The version row is overwritten with the parameter, so the file claims version 6, 7 or
        // 1000.
        Statement update = connection.create_statement("UPDATE db_schema set version = ?");
        update.params().at(1).bind(GetParam());
        update.step();
        // A plain password that step 5 would hash, a deleted seed row that
        // script 1 would restore (and step 6 would rebuild the script table).
        connection.execute("INSERT INTO usuario (usuario, senha) VALUES ('sentinela', 'em claro');"
                           "DELETE FROM cliente;");
    }
    // Read after the connection above has closed, so the bytes on disk are final.
    const std::string before = file_bytes(path());
    ASSERT_FALSE(before.empty());
    {
        Connection connection(path());
        Migrator::migrate(connection);
        EXPECT_EQ(GetParam(), version(connection));
        EXPECT_EQ("em claro", single(connection, "SELECT senha FROM usuario WHERE usuario = 'sentinela'"));
        EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM cliente"));
    }
    // Identical bytes show that the migrator wrote nothing to a file already at or past its
    // version.
    EXPECT_EQ(before, file_bytes(path()));
}

// 6 is current_version; 7 and 1000 are newer.
INSTANTIATE_TEST_SUITE_P(Versions, CurrentOrNewerVersion, ::testing::Values(6, 7, 1000));

TEST_F(MigratorTest, MigratingTwiceChangesNothing)
{
    Connection connection(path());
    Migrator::migrate(connection);
    const auto before = rows(connection, "SELECT * FROM usuario");
    // A second run must leave the stored hash as it is rather than hash it again.
    Migrator::migrate(connection);
    EXPECT_EQ(before, rows(connection, "SELECT * FROM usuario"));
    EXPECT_EQ("109", single(connection, "SELECT COUNT(*) FROM modelo"));
}

TEST_F(MigratorTest, EmptySchemaTableFailsAndChangesNothing)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 2);
        // Empties db_schema but leaves the table in place.
        connection.execute("DELETE FROM db_schema;");
    }
    const std::string before = file_bytes(path());
    {
        Connection connection(path());
        // With no version row, the migrator tries to create db_schema as it would for a new file,
        // which fails because the table exists.
        EXPECT_EQ("SQLite: table db_schema already exists", message_of([&] { Migrator::migrate(connection); }));
        EXPECT_EQ("0", single(connection, "SELECT COUNT(*) FROM db_schema"));
    }
    EXPECT_EQ(before, file_bytes(path()));
}

TEST_F(MigratorTest, NullVersionIsATypeError)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 1);
        // A NULL version reads back as an empty std::any.
        connection.execute("UPDATE db_schema SET version = NULL;");
    }
    const std::string before = file_bytes(path());
    {
        Connection connection(path());
        // Casting that empty value to int throws std::bad_any_cast, which message_of would let
        // through; hence EXPECT_THROW here.
        EXPECT_THROW(Migrator::migrate(connection), std::bad_any_cast);
    }
    EXPECT_EQ(before, file_bytes(path()));
}

TEST_F(MigratorTest, NegativeVersionIsRejected)
{
    {
        Connection connection(path());
        Migrator::migrate(connection, 1);
        connection.execute("UPDATE db_schema SET version = -7;");
    }
    const std::string before = file_bytes(path());
    {
        Connection connection(path());
        // A negative version is refused with its value in the message, and the file stays byte for
        // byte as it was.
        EXPECT_EQ("SQLite: Invalid schema version: -7", message_of([&] { Migrator::migrate(connection); }));
    }
    EXPECT_EQ(before, file_bytes(path()));
}

} // namespace
