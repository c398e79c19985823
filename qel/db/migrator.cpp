#include "qel/db/migrator.hpp"

#include <sqlite3.h>

#include <any>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/db/catalogo.hpp"
#include "qel/db/senha.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

namespace QEL { namespace DB {

using Torvi::DB::Adapters::SQLite::Connection;
using Torvi::DB::Adapters::SQLite::Exception;
using Torvi::DB::Adapters::SQLite::Statement;

namespace {

// A step is either a fixed SQL script (the texts of `partes`, run as one
// text) or C++ code that runs inside a transaction together with the
// version update.
struct Migracao {
    const char* const* partes; // null-terminated; null for a code step
    void (*codigo)(Connection&);
};

constexpr const char* const script_0[] = {
    "CREATE TABLE db_schema (version INTEGER);\n"
    "INSERT into db_schema values (0);\n",
    nullptr,
};

constexpr const char* const script_1[] = {
    "CREATE TABLE modelo (id INTEGER PRIMARY KEY, codigo INTEGER, descricao TEXT);\n"
    "CREATE INDEX ix_modelo_codigo ON modelo (codigo);\n"
    "CREATE TABLE configuracao_equipamento (id INTEGER PRIMARY KEY, data_inicio DATETIME,"
    " equipamento_id INTEGER, versao_firmware INTEGER, subtensao_120v FLOAT,"
    " sobretensao_120v FLOAT, subtensao_220v FLOAT, sobretensao_220v FLOAT,"
    " tensao_nominal_120v FLOAT, tensao_nominal_220v FLOAT, corrente_carregador FLOAT);\n"
    "CREATE TABLE equipamento (id INTEGER PRIMARY KEY, configuracao_equipamento_id INTEGER,"
    " modelo_id INTEGER, versao_placa INTEGER, quantidade_baterias INTEGER,"
    " tensao_entrada_nominal FLOAT, tensao_saida_nominal FLOAT, mede_temperatura INTEGER,"
    " mede_tensao_saida INTEGER, mede_corrente_carregador INTEGER, tipo_bateria INTEGER);\n"
    "CREATE TABLE evento (id INTEGER PRIMARY KEY, created_at DATETIME, equipamento_id INTEGER,"
    " configuracao_equipamento_id INTEGER, tipo INTEGER, tensao_entrada FLOAT,"
    " tensao_saida FLOAT, tensao_entrada_nominal FLOAT, tensao_saida_nominal FLOAT,"
    " tensao_entrada_minima FLOAT, tensao_entrada_maxima FLOAT, temperatura FLOAT,"
    " corrente_carregador FLOAT, tensao_bateria FLOAT, carga FLOAT,"
    " potencia_excessiva INTEGER, modo_inversor INTEGER, bateria_baixa INTEGER,"
    " rede_em_falha INTEGER, queda_abrupta_rede INTEGER, bypass_ativo INTEGER,"
    " carregador_ativo INTEGER);\n"
    "CREATE INDEX ix_evento_equipamento_id_tipo_created_at ON evento (equipamento_id, tipo, created_at);\n"
    "CREATE TABLE destinatario_notificacao (id INTEGER PRIMARY KEY, email TEXT);\n"
    "CREATE TABLE evento_notificacao (id INTEGER PRIMARY KEY, destinatario_notificacao_id INTEGER,"
    " tipo_evento INTEGER);\n"
    "CREATE TABLE log (id INTEGER PRIMARY KEY, created_at DATETIME, mensagem TEXT);\n"
    "CREATE TABLE cliente (id INTEGER PRIMARY KEY, ip TEXT, porta INTEGER, acao_cliente INTEGER,"
    " script_id INTEGER);\n"
    "CREATE TABLE script (id INTEGER PRIMARY KEY, nome TEXT, conteudo INTEGER);\n"
    "BEGIN;\n"
    "INSERT INTO cliente (ip, acao_cliente) VALUES ('localhost', 0);\n"
    "INSERT INTO modelo (descricao) VALUES ('(Nobreak QEL)');\n",
    Catalogo::modelos_iniciais,
    "COMMIT;\n",
    nullptr,
};

constexpr const char* const script_2[] = {
    "BEGIN; \n",
    Catalogo::modelos_complementares,
    "COMMIT; \n",
    nullptr,
};

// The seeded password is stored as given here; step 5 replaces it by its
// hash, so a database never keeps it in the clear past the first start.
constexpr const char* const script_3[] = {
    "BEGIN;\n"
    "CREATE TABLE usuario (id INTEGER PRIMARY KEY, usuario TEXT, senha TEXT);\n"
    "INSERT INTO usuario (usuario, senha) VALUES ('admin', 'tulpo');\n"
    "COMMIT;\n",
    nullptr,
};

constexpr const char* const script_4[] = {
    "BEGIN;\n"
    "CREATE TEMPORARY TABLE t(id, email);\n"
    "INSERT INTO t SELECT id, email FROM destinatario_notificacao;\n"
    "DROP TABLE destinatario_notificacao;\n"
    "CREATE TABLE destinatario_notificacao (id INTEGER PRIMARY KEY, endereco TEXT);\n"
    "INSERT INTO destinatario_notificacao\n"
    "SELECT id, email FROM t;\n"
    "DROP TABLE t;\n"
    "COMMIT;\n",
    nullptr,
};

// Replaces every stored password that is not a hash yet by its hash. The
// statement reading them is gone before the first update.
int hash_das_senhas_em_claro(Connection& connection)
{
    std::vector<std::pair<int, std::string>> em_claro;
    {
        Statement consulta = connection.create_statement(
            "SELECT id, CAST(senha AS TEXT) AS senha FROM usuario WHERE senha IS NOT NULL ORDER BY id");
        while (consulta.step()) {
            const auto& colunas = consulta.columns();
            const std::string senha = std::any_cast<std::string>(colunas["senha"].value);
            if (!Senha::eh_hash(senha))
                em_claro.emplace_back(std::any_cast<int>(colunas["id"].value), senha);
        }
    }
    for (const auto& [id, senha] : em_claro) {
        Statement atualizacao = connection.create_statement("UPDATE usuario SET senha = :senha WHERE id = :id");
        atualizacao.params()[":senha"].bind(Senha::gerar_hash(senha));
        atualizacao.params()[":id"].bind(id);
        atualizacao.step();
    }
    return static_cast<int>(em_claro.size());
}

void passo_das_senhas(Connection& connection)
{
    hash_das_senhas_em_claro(connection);
}

// "script.conteudo" was declared INTEGER, so SQLite turned a body that
// reads as a number ("007") into one and lost its digits. The table is
// rebuilt with a TEXT column; every row keeps its id, and a body already
// stored as a number comes back as its text.
constexpr const char* const script_6[] = {
    "BEGIN;\n"
    "CREATE TABLE script_texto (id INTEGER PRIMARY KEY, nome TEXT, conteudo TEXT);\n"
    "INSERT INTO script_texto (id, nome, conteudo) SELECT id, nome, CAST(conteudo AS TEXT) FROM script;\n"
    "DROP TABLE script;\n"
    "ALTER TABLE script_texto RENAME TO script;\n"
    "COMMIT;\n",
    nullptr,
};

constexpr Migracao migrations[] = {
    {script_0, nullptr},
    {script_1, nullptr},
    {script_2, nullptr},
    {script_3, nullptr},
    {script_4, nullptr},
    {nullptr, passo_das_senhas},
    {script_6, nullptr},
};

static_assert(sizeof(migrations) / sizeof(migrations[0]) == Migrator::current_version + 1,
              "one step per schema version");

std::string texto_do_script(const char* const* partes)
{
    std::string texto;
    for (; *partes != nullptr; ++partes)
        texto += *partes;
    return texto;
}

void gravar_versao(Connection& connection, int versao)
{
    Statement atualizacao = connection.create_statement("UPDATE db_schema set version = ?");
    atualizacao.params().at(1).bind(versao);
    atualizacao.step();
}

// A failed script may leave its own BEGIN without COMMIT; undo it now rather
// than let later work on this connection join that transaction.
void desfazer_transacao_aberta(Connection& connection)
{
    if (sqlite3_get_autocommit(connection.handle()) == 0)
        sqlite3_exec(connection.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

// Version recorded in db_schema; -1 ("none") when the table is missing or
// empty. A NULL or non-integer version fails with std::bad_any_cast.
int versao_atual(Connection& connection)
{
    try {
        Statement consulta = connection.create_statement("SELECT version FROM db_schema");
        consulta.step();
        return std::any_cast<int>(consulta.columns()["version"].value);
    } catch (const Exception&) {
        return -1;
    }
}

void executar(Connection& connection, const Migracao& migracao, int versao)
{
    try {
        if (migracao.partes != nullptr) {
            connection.execute(texto_do_script(migracao.partes));
            gravar_versao(connection, versao);
        } else {
            connection.execute("BEGIN;");
            migracao.codigo(connection);
            gravar_versao(connection, versao);
            connection.execute("COMMIT;");
        }
    } catch (...) {
        desfazer_transacao_aberta(connection);
        throw;
    }
}

} // namespace

int Migrator::proteger_senhas(Connection& connection)
{
    std::lock_guard<std::recursive_mutex> guard(connection.mutex());
    try {
        connection.execute("BEGIN;");
        const int quantas = hash_das_senhas_em_claro(connection);
        connection.execute("COMMIT;");
        return quantas;
    } catch (...) {
        desfazer_transacao_aberta(connection);
        throw;
    }
}

void Migrator::migrate(Connection& connection)
{
    migrate(connection, current_version);
}

void Migrator::migrate(Connection& connection, int up_to)
{
    // Held for the whole run so that no other thread's work lands between a
    // step and its version update.
    std::lock_guard<std::recursive_mutex> guard(connection.mutex());

    const int atual = versao_atual(connection);
    if (atual < -1)
        throw Exception("Invalid schema version: " + std::to_string(atual));
    const int ultima = up_to < current_version ? up_to : current_version;
    for (int versao = atual + 1; versao <= ultima; ++versao)
        executar(connection, migrations[versao], versao);
}

}} // namespace QEL::DB
