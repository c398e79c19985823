// Response time of the history pages on a year of data, as a browser sees
// it: the real qelupsserver serves a database of one million rows (about one
// row every 31 s for a year, one in 500 of them an event), with the UPS
// simulator as its device, and this program times HTTP requests against it:
// the first and the last page of "/dados" and the export "/dados.csv" for
// one day, and, in the same run, the bare SQLite SELECT of the same rows
// (prepared, bound, stepped, every column read) on a connection of its own.
// The measurements are interleaved round by round so that all of them see
// the same machine load. A last section times the unfiltered first and last
// page (the whole year), and the export of the whole year once, with the
// server's peak memory.
//
// Run it in a network namespace of its own (the server binds its fixed
// ports), e.g.  tests/netns-run build/bench/bench_history [rounds]
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <sqlite3.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/ano_de_dados.hpp"
#include "support/temp_dir.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "qel/db/migrator.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace QEL::Bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kDia = "01/07/2024";
const char* const kDiaInicio = "20240701T";
const char* const kDiaFim = "20240701U";

// ---- child processes ----------------------------------------------------------

class Filho {
public:
    Filho(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& cwd,
          const std::string& saida) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
            const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (null >= 0) ::dup2(null, 0);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Filho() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool vivo() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The page's SELECT, every column of every row read, as the mapper does.
class Consulta {
public:
    explicit Consulta(const std::string& caminho) {
        if (sqlite3_open_v2(caminho.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + caminho);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Consulta() { sqlite3_close(db_); }

    // Returns the number of rows; `limit` < 0 means all.
    int linhas(const std::string& inicio, const std::string& fim, int limit, int offset) {
        std::string sql = "SELECT * FROM evento WHERE equipamento_id = 1 AND tipo = 0";
        if (!inicio.empty()) sql += " AND created_at >= :data_inicio AND created_at < :data_fim";
        sql += " ORDER BY created_at DESC";
        if (limit >= 0) sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), db_, "prepare");
        if (!inicio.empty()) {
            sqlite3_bind_text(st, 1, inicio.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, fim.c_str(), -1, SQLITE_TRANSIENT);
        }
        int n = 0;
        volatile double soma = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++n;
            for (int c = 0, cols = sqlite3_column_count(st); c < cols; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: soma = soma + sqlite3_column_int(st, c); break;
                case SQLITE_FLOAT: soma = soma + sqlite3_column_double(st, c); break;
                case SQLITE_TEXT: soma = soma + sqlite3_column_bytes(st, c); break;
                default: break;
                }
            }
        }
        check(rc, db_, "step");
        sqlite3_finalize(st);
        return n;
    }

    int contar(const std::string& inicio, const std::string& fim) {
        const std::string sql = "SELECT COUNT(*) FROM evento WHERE equipamento_id = 1 AND tipo = 0"
                                " AND created_at >= ?1 AND created_at < ?2";
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), db_, "prepare");
        sqlite3_bind_text(st, 1, inicio.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, fim.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db_, "step");
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }

    // The chart window as it was once selected: type and time, no device.
    int janela_sem_equipamento(const std::string& inicio, const std::string& fim) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_,
                                 "SELECT * FROM evento WHERE created_at >= ?1 AND created_at <= ?2 AND tipo = 0"
                                 " ORDER BY created_at",
                                 -1, &st, nullptr),
              db_, "prepare");
        sqlite3_bind_text(st, 1, inicio.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, fim.c_str(), -1, SQLITE_TRANSIENT);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++n;
        sqlite3_finalize(st);
        return n;
    }

    std::string plano(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr), db_, "prepare");
        std::string out;
        while (sqlite3_step(st) == SQLITE_ROW)
            out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// ---- HTTP -----------------------------------------------------------------------

struct Resposta {
    int status = 0;
    std::string body;
};

Resposta get(const std::string& uri) {
    Poco::Net::HTTPClientSession session("127.0.0.1", 2001);
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Resposta r;
    r.status = response.getStatus();
    Poco::StreamCopier::copyToString(in, r.body);
    return r;
}

int contar(const std::string& texto, const std::string& parte) {
    int n = 0;
    for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + parte.size())) ++n;
    return n;
}

// VmHWM of a process, in kB.
long pico_de_memoria_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind("VmHWM:", 0) == 0) return std::atol(linha.c_str() + 6);
    return -1;
}

// ---- figures --------------------------------------------------------------------

struct Serie {
    std::string nome;
    std::function<void()> medir_uma;
    std::vector<double> ms;
};

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double pos = p * (v.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double f = pos - i;
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

void relatar(const std::vector<Serie>& series) {
    std::printf("%-46s %7s %9s %9s %9s\n", "measurement", "n", "median", "p99", "max");
    for (const auto& s : series) {
        std::printf("%-46s %7zu %7.2f ms %6.2f ms %6.2f ms\n", s.nome.c_str(), s.ms.size(), percentil(s.ms, 0.5),
                    percentil(s.ms, 0.99), *std::max_element(s.ms.begin(), s.ms.end()));
    }
}

void medir(std::vector<Serie>& series, int rodadas) {
    for (int r = 0; r < rodadas; ++r) {
        for (auto& s : series) {
            const auto t0 = Clock::now();
            s.medir_uma();
            s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
}

int executar(int rodadas) {
    qeltest::TempDir dir;
    const PastasDoServidor pastas(dir.path());
    const std::string& dados = pastas.dados;
    const std::string& trabalho = pastas.trabalho;
    const std::string& banco = pastas.banco;

    auto t0 = Clock::now();
    gerar(banco);
    std::printf("generated %d rows in %.1f s (%.0f MB)\n", kLinhas,
                std::chrono::duration<double>(Clock::now() - t0).count(),
                std::filesystem::file_size(banco) / 1e6);

    const std::string link = dir.file("ttyUPS");
    Filho simulador({QELUPSSIM_BIN, "--link", link}, {}, "", dir.file("sim.log"));
    for (int i = 0; i < 100 && !std::filesystem::is_symlink(link); ++i) std::this_thread::sleep_for(50ms);
    std::ofstream(dados + "/qelupsserver.cfg") << "[com]\nporta = " << link << "\n";
    Filho servidor({QELUPSSERVER_BIN}, {{"QELUPS_DATA_DIR", dados}, {"LC_ALL", "C"}}, trabalho,
                   dir.file("server.log"));

    const std::string filtro = std::string("&data_inicio=") + "01%2F07%2F2024" + "&data_fim=" + "01%2F07%2F2024";
    // Ready once the page lists rows of the device.
    bool pronto = false;
    for (int i = 0; i < 600 && !pronto; ++i) {
        try {
            pronto = get("/dados?page=1" + filtro).body.find("Detalhes") != std::string::npos;
        } catch (const std::exception&) {
        }
        if (!pronto) std::this_thread::sleep_for(100ms);
    }
    if (!pronto) {
        std::ifstream log(dir.file("server.log"));
        std::cerr << "server not ready; its output:\n" << log.rdbuf() << "\n";
        return 1;
    }

    Consulta consulta(banco);
    const int no_dia = consulta.contar(kDiaInicio, kDiaFim);
    const int ultima = (no_dia + 19) / 20;
    const int no_ano = consulta.linhas("", "", -1, 0);
    const int ultima_ano = (no_ano + 19) / 20;
    std::printf("day %s: %d readings, %d pages; whole table: %d readings, %d pages\n", kDia, no_dia, ultima, no_ano,
                ultima_ano);
    std::printf("plan of the page query: %s\n",
                consulta
                    .plano("SELECT * FROM evento WHERE equipamento_id = 1 AND tipo = 0 AND created_at >= 'a'"
                           " AND created_at < 'b' ORDER BY created_at DESC LIMIT 20 OFFSET 0")
                    .c_str());
    std::printf("plan of an export slice: %s\n",
                consulta
                    .plano("SELECT * FROM evento WHERE (equipamento_id = 1 AND tipo = 0) AND created_at IS NOT NULL"
                           " AND (created_at, id) < ('b', 1) ORDER BY created_at DESC, id DESC LIMIT 1000")
                    .c_str());

    // Sanity: the pages and the export show what the bare queries return.
    const Resposta primeira = get("/dados?page=1" + filtro);
    const Resposta derradeira = get("/dados?page=" + std::to_string(ultima) + filtro);
    const Resposta csv = get("/dados.csv?" + filtro.substr(1));
    const int na_ultima = no_dia - (ultima - 1) * 20;
    if (primeira.status != 200 || contar(primeira.body, "Detalhes</a>") != 20 ||
        contar(derradeira.body, "Detalhes</a>") != na_ultima || contar(csv.body, "\n") != no_dia + 1) {
        std::cerr << "pages do not show the expected rows\n";
        return 1;
    }

    auto exigir = [](const Resposta& r) {
        if (r.status != 200) throw std::runtime_error("HTTP status " + std::to_string(r.status));
    };
    std::vector<Serie> series = {
        {"GET /dados first page (one day)", [&] { exigir(get("/dados?page=1" + filtro)); }, {}},
        {"GET /dados last page (one day)",
         [&] { exigir(get("/dados?page=" + std::to_string(ultima) + filtro)); }, {}},
        {"GET /dados.csv (one day, " + std::to_string(no_dia) + " rows)",
         [&] { exigir(get("/dados.csv?" + filtro.substr(1))); }, {}},
        {"bare SELECT first page (one day)", [&] { consulta.linhas(kDiaInicio, kDiaFim, 20, 0); }, {}},
        {"bare SELECT last page (one day)",
         [&] { consulta.linhas(kDiaInicio, kDiaFim, 20, (ultima - 1) * 20); }, {}},
        {"bare SELECT all rows of the day", [&] { consulta.linhas(kDiaInicio, kDiaFim, -1, 0); }, {}},
        {"bare COUNT of the day", [&] { consulta.contar(kDiaInicio, kDiaFim); }, {}},
    };
    medir(series, rodadas);
    std::printf("\n%d interleaved rounds:\n", rodadas);
    relatar(series);

    // The whole year unfiltered: every page request counts a million rows,
    // and the last page walks past all of them.
    const int rodadas_ano = std::max(5, rodadas / 20);
    std::vector<Serie> ano = {
        {"GET /dados first page (no filter)", [&] { exigir(get("/dados?page=1")); }, {}},
        {"GET /dados last page (no filter)",
         [&] { exigir(get("/dados?page=" + std::to_string(ultima_ano))); }, {}},
        {"bare SELECT first page (no filter)", [&] { consulta.linhas("", "", 20, 0); }, {}},
        {"bare SELECT last page (no filter)", [&] { consulta.linhas("", "", 20, (ultima_ano - 1) * 20); }, {}},
    };
    medir(ano, rodadas_ano);
    std::printf("\n%d rounds, whole table:\n", rodadas_ano);
    relatar(ano);

    // The export of the whole table, once: its time and the server's peak
    // memory.
    const long antes = pico_de_memoria_kb(servidor.pid());
    const auto t_csv = Clock::now();
    const Resposta tudo = get("/dados.csv");
    const double s_csv = std::chrono::duration<double>(Clock::now() - t_csv).count();
    std::printf("\nGET /dados.csv (no filter): status %d, %d lines, %.1f MB in %.2f s; server peak RSS %.0f MB"
                " before, %.0f MB after\n",
                tudo.status, contar(tudo.body, "\n"), tudo.body.size() / 1e6, s_csv, antes / 1024.0,
                pico_de_memoria_kb(servidor.pid()) / 1024.0);

    // The same rows through a date filter that spans the whole year: the
    // slices must cost what the unfiltered ones cost.
    const auto t_filtrado = Clock::now();
    const Resposta filtrado = get("/dados.csv?data_inicio=01%2F01%2F2024&data_fim=31%2F12%2F2024");
    std::printf("GET /dados.csv (filtered to the whole year): status %d, %d lines in %.2f s\n", filtrado.status,
                contar(filtrado.body, "\n"),
                std::chrono::duration<double>(Clock::now() - t_filtrado).count());

    // The chart feed's series query on a year of rows, as the server runs
    // it (the window of 120 s in mid-year), beside the same window selected
    // on type and time alone, which the index cannot serve.
    Torvi::DB::Adapters::SQLite::Connection leitura(banco, Torvi::DB::Adapters::SQLite::Connection::Mode::read_only);
    QEL::DB::ORMapper<Torvi::DB::Adapters::SQLite::Connection> mapper(leitura);
    const auto meio = boost::posix_time::time_from_string("2024-07-01 12:00:00");
    std::vector<Serie> graficos = {
        {"chart series (EventoNormalizadoList, 120 s)",
         [&] {
             QEL::DB::Model::EventoNormalizadoList serie(mapper, meio, meio + boost::posix_time::seconds(119));
             if (serie.size() != 120) throw std::runtime_error("the series does not fill the window");
         },
         {}},
        {"bare SELECT of the window on type and time only",
         [&] { consulta.janela_sem_equipamento("20240701T120000", "20240701T120159"); }, {}},
    };
    medir(graficos, std::max(5, rodadas / 20));
    std::printf("\n%d rounds, the chart feed's query:\n", std::max(5, rodadas / 20));
    relatar(graficos);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const int rodadas = argc > 1 ? std::atoi(argv[1]) : 200;
        return executar(rodadas > 0 ? rodadas : 200);
    } catch (const std::exception& e) {
        std::cerr << "bench_history: " << e.what() << "\n";
        return 1;
    }
}
