#ifndef QEL_BENCH_ANO_DE_DADOS_HPP
#define QEL_BENCH_ANO_DE_DADOS_HPP

// A year of history for the web benchmarks: one million rows, about one
// every 31 s over 359 days of 2024, one in 500 of them an event, written
// straight into a migrated database file.

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "qel/db/migrator.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace QEL {
namespace Bench {

constexpr int kLinhas = 1000000;
constexpr int kPasso = 31;          // seconds between rows: 1e6 x 31 s = 359 days
constexpr int kEventoACada = 500;   // one event row in 500

inline void check(int rc, sqlite3* db, const char* onde) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(onde) + ": " + sqlite3_errmsg(db));
}

// One transaction, one prepared INSERT, rows oldest first as the server
// writes them. Device and configuration 1 are the ones the server creates
// for the simulator on this fresh database.
inline void gerar(const std::string& caminho) {
    Torvi::DB::Adapters::SQLite::Connection conexao(caminho);
    QEL::DB::Migrator::migrate(conexao);
    sqlite3* db = conexao.handle();
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO evento (created_at, equipamento_id, configuracao_equipamento_id, tipo,"
                             " tensao_entrada, tensao_saida, tensao_entrada_nominal, tensao_saida_nominal,"
                             " tensao_entrada_minima, tensao_entrada_maxima, temperatura, corrente_carregador,"
                             " tensao_bateria, carga, potencia_excessiva, modo_inversor, bateria_baixa,"
                             " rede_em_falha, queda_abrupta_rede, bypass_ativo, carregador_ativo)"
                             " VALUES (?1, 1, 1, ?2, ?3, ?4, 220, 220, ?5, ?6, ?7, 1.5, ?8, ?9, 0, 1, 0, 0, 0, 0, 1)",
                             -1, &st, nullptr),
          db, "prepare");
    std::tm inicio{};
    inicio.tm_year = 2024 - 1900;
    inicio.tm_mon = 0;
    inicio.tm_mday = 1;
    const std::time_t t0 = ::timegm(&inicio);
    char quando[32];
    for (int i = 0; i < kLinhas; ++i) {
        const std::time_t t = t0 + static_cast<std::time_t>(i) * kPasso;
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        std::strftime(quando, sizeof quando, "%Y%m%dT%H%M%S", &tm);
        sqlite3_bind_text(st, 1, quando, 15, SQLITE_TRANSIENT);
        const bool evento = i % kEventoACada == kEventoACada - 1;
        sqlite3_bind_int(st, 2, evento ? 5 + (i / kEventoACada) % 4 : 0);
        const double entrada = 215 + (i % 100) * 0.1;
        sqlite3_bind_double(st, 3, entrada);
        sqlite3_bind_double(st, 4, 219 + (i % 7) * 0.1);
        sqlite3_bind_double(st, 5, entrada - 2);
        sqlite3_bind_double(st, 6, entrada + 2);
        sqlite3_bind_double(st, 7, 30 + (i % 50) * 0.1);
        sqlite3_bind_double(st, 8, 13.2 + (i % 5) * 0.1);
        sqlite3_bind_double(st, 9, 20 + (i % 300) * 0.1);
        check(sqlite3_step(st), db, "INSERT");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "COMMIT");
}

// The directories of a server run inside a scratch directory: its data
// directory (QELUPS_DATA_DIR) and its working directory, whose "web" is the
// source tree's. Needs QELUPS_SOURCE_DIR.
struct PastasDoServidor {
    explicit PastasDoServidor(const std::string& raiz)
        : dados(raiz + "/data"), trabalho(raiz + "/work"), banco(dados + "/qelupsserver.dat")
    {
        std::filesystem::create_directories(dados);
        std::filesystem::create_directories(trabalho);
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", trabalho + "/web");
    }
    const std::string dados;
    const std::string trabalho;
    const std::string banco;
};

} // namespace Bench
} // namespace QEL

#endif
