// Frame-to-row latency of the whole server, idle and under web load, in one
// run. The server is assembled as qelupsserver assembles it (QEL::Server::
// Main: database, configuration, hub, UPS link, web server on port 2001),
// on a database of one million rows (a year of history), with this program
// playing the UPS on a pseudo-terminal. Each measurement is the time from
// the write of a data frame's last byte, a frame that flips the
// mains-failure flag, to evento_signal, which the controller raises once
// the event row is committed.
//
// First the link is measured with the web interface idle; then a second
// process loads it: eight clients fetching, one after another without a
// pause, the unfiltered last page of /dados (a count and an offset over a
// million index entries), /eventos.csv, /dados_graficos and
// /dados_graficos_gauge, and twenty clients that open a connection, send
// part of a request and a byte a second after it, and connect again when
// the server drops them; and the link is measured again.
//
// Run it in a network namespace of its own (the server binds its fixed
// ports):  tests/netns-run build/bench/bench_latency_under_load [--changes N]
#include "bench/ano_de_dados.hpp"
#include "bench/latencia.hpp"
#include "qel/server/main.hpp"
#include "qel/server/manager.hpp"
#include "qel/server/database.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "support/http_get.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"


#include <arpa/inet.h>
#include <poll.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QEL::Bench;
using QEL::UPS::Controller;

struct Options {
    int changes = 300;
    int gap_ms = 20;
    int clients = 8;
    int slow = 20;
};

void usage(const char* program)
{
    std::printf("usage: %s [--changes N] [--gap MS] [--clients N] [--slow N]\n"
                "  --changes N  state changes measured in each phase (default 300)\n"
                "  --gap MS     pause before each frame (default 20)\n"
                "  --clients N  clients fetching pages and feeds in the loaded phase (default 8)\n"
                "  --slow N     slow connections hanging on in the loaded phase (default 20)\n",
                program);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* target = arg == "--changes" ? &options.changes
                      : arg == "--gap"   ? &options.gap_ms
                      : arg == "--clients" ? &options.clients
                      : arg == "--slow"  ? &options.slow
                                         : nullptr;
        if (!target || i + 1 >= argc) {
            usage(argv[0]);
            std::exit(arg == "--help" || arg == "-h" ? 0 : 2);
        }
        *target = std::atoi(argv[++i]);
    }
    if (options.changes < 1 || options.gap_ms < 0 || options.clients < 0 || options.slow < 0) {
        usage(argv[0]);
        std::exit(2);
    }
    return options;
}

// ---- The load: a second process ---------------------------------------------------

struct Contagem {
    int ok = 0;
    int falhas = 0;
    std::vector<double> ms;
};

// One GET; true for a 200 with its body read.
bool buscar(const std::string& uri)
{
    const auto r = qeltest::http_get(uri, QEL::Server::Main::http_port, "", "127.0.0.1", 120);
    return r.status == 200 && !r.body.empty();
}

int conectar()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(QEL::Server::Main::http_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char head[] = "GET /status HTTP/1.1\r\nHost: localhost\r\nX-Lento: ";
        ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Reads commands on `comando`: "g" starts the load, the end of the pipe
// stops it. Writes "r" on `resultado` once every client has had an answer
// to each of its requests, then, after the stop, a report.
[[noreturn]] void carregar(int comando, int resultado, const Options& options, int ultima_pagina)
{
    char c = 0;
    if (::read(comando, &c, 1) != 1 || c != 'g')
        ::_exit(0);

    const std::vector<std::string> uris = {"/dados?page=" + std::to_string(ultima_pagina), "/eventos.csv",
                                           "/dados_graficos", "/dados_graficos_gauge"};
    std::atomic<bool> parar{false};
    std::atomic<int> prontos{0};
    std::vector<std::map<std::string, Contagem>> contagens(static_cast<std::size_t>(options.clients));
    std::vector<std::thread> clientes;
    for (int i = 0; i < options.clients; ++i) {
        clientes.emplace_back([&, i] {
            auto& minhas = contagens[static_cast<std::size_t>(i)];
            bool contou = false;
            for (std::size_t n = static_cast<std::size_t>(i); !parar; ++n) {
                const std::string& uri = uris[n % uris.size()];
                const auto t0 = Clock::now();
                bool ok = false;
                try {
                    ok = buscar(uri);
                } catch (const std::exception&) {
                }
                auto& conta = minhas[uri];
                (ok ? conta.ok : conta.falhas) += 1;
                conta.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!contou && n + 1 >= static_cast<std::size_t>(i) + uris.size()) {
                    contou = true;
                    ++prontos;
                }
            }
        });
    }

    int conexoes_lentas = 0;
    int recusas = 0;
    std::thread lentos([&] {
        std::vector<int> fds(static_cast<std::size_t>(options.slow), -1);
        while (!parar) {
            for (int& fd : fds) {
                if (fd >= 0) {
                    char buffer[512];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                        ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
                        ::close(fd);
                        fd = -1;
                    } else if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find(" 408 ") !=
                                            std::string::npos) {
                        ++recusas;
                    }
                }
                if (fd < 0 && (fd = conectar()) >= 0)
                    ++conexoes_lentas;
            }
            std::this_thread::sleep_for(1s);
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });

    while (prontos < options.clients)
        std::this_thread::sleep_for(10ms);
    ::write(resultado, "r", 1);

    while (::read(comando, &c, 1) > 0) {
    }
    parar = true;
    for (auto& t : clientes)
        t.join();
    lentos.join();

    std::ostringstream relatorio;
    relatorio << "web load during the loaded phase (" << options.clients << " clients):\n";
    char linha[256];
    std::snprintf(linha, sizeof linha, "  %-34s %8s %7s %11s %11s\n", "request", "answers", "failed", "median",
                  "p99");
    relatorio << linha;
    for (const auto& uri : uris) {
        Contagem total;
        for (auto& minhas : contagens) {
            total.ok += minhas[uri].ok;
            total.falhas += minhas[uri].falhas;
            total.ms.insert(total.ms.end(), minhas[uri].ms.begin(), minhas[uri].ms.end());
        }
        std::sort(total.ms.begin(), total.ms.end());
        std::snprintf(linha, sizeof linha, "  %-34s %8d %7d %8.1f ms %8.1f ms\n", uri.c_str(), total.ok, total.falhas,
                      total.ms.empty() ? 0.0 : percentile(total.ms, 0.5),
                      total.ms.empty() ? 0.0 : percentile(total.ms, 0.99));
        relatorio << linha;
    }
    relatorio << "  slow connections: " << options.slow << " at a time, " << conexoes_lentas
              << " opened in all, " << recusas << " answered 408 Request Timeout\n";
    const std::string texto = relatorio.str();
    ::write(resultado, texto.data(), texto.size());
    ::_exit(0);
}

// ---- The server side ------------------------------------------------------------------

int contar(const std::string& banco, const std::string& sql)
{
    Torvi::DB::Adapters::SQLite::Connection conexao(banco, Torvi::DB::Adapters::SQLite::Connection::Mode::read_only);
    auto statement = conexao.create_statement(sql);
    return statement.step() ? std::any_cast<int>(statement.columns()[std::size_t(0)].value) : -1;
}

// The time the engine spends on each statement of the read-write
// connection (the UPS link's writes), from SQLite's own profile callback:
// tells the database's share of the latency from the rest (processor,
// locks).
class PerfilDoEscritor {
public:
    explicit PerfilDoEscritor(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &PerfilDoEscritor::chamada, this); }

    std::vector<double> colher()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> us;
        us.swap(us_);
        return us;
    }

private:
    static int chamada(unsigned, void* contexto, void*, void* nanossegundos)
    {
        auto* perfil = static_cast<PerfilDoEscritor*>(contexto);
        std::lock_guard<std::mutex> lock(perfil->mutex_);
        perfil->us_.push_back(static_cast<double>(*static_cast<sqlite3_int64*>(nanossegundos)) / 1000.0);
        return 0;
    }

    std::mutex mutex_;
    std::vector<double> us_;
};

std::string tamanho_do_wal(const std::string& banco)
{
    std::error_code erro;
    const auto bytes = std::filesystem::file_size(banco + "-wal", erro);
    return erro ? std::string("(none)") : std::to_string(bytes / 1024) + " KiB";
}

constexpr int warm_up = 20; // cycles sent and checked but not counted, in each phase

std::string ler_tudo(int fd)
{
    std::string texto;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        texto.append(buffer, static_cast<std::size_t>(n));
    return texto;
}

void run(const Options& options)
{
    qeltest::TempDir dir;
    const PastasDoServidor pastas(dir.path());
    const std::string& dados = pastas.dados;
    const std::string& banco = pastas.banco;

    const auto t0 = Clock::now();
    gerar(banco);
    const int leituras = contar(banco, "SELECT COUNT(*) FROM evento WHERE equipamento_id = 1 AND tipo = 0");
    const int ultima_pagina = (leituras + 19) / 20;
    std::printf("generated %d rows (%d readings, %d pages of /dados) in %.1f s\n", kLinhas, leituras,
                ultima_pagina, std::chrono::duration<double>(Clock::now() - t0).count());

    // The load generator is forked before any thread exists.
    int comando[2], resultado[2];
    if (::pipe(comando) != 0 || ::pipe(resultado) != 0)
        throw SetupError("pipe failed");
    std::fflush(stdout);
    const pid_t carga = ::fork();
    if (carga < 0)
        throw SetupError("fork failed");
    if (carga == 0) {
        ::close(comando[1]);
        ::close(resultado[0]);
        carregar(comando[0], resultado[1], options, ultima_pagina);
    }
    ::close(comando[0]);
    ::close(resultado[1]);
    struct Filho {
        pid_t pid;
        int& comando;
        ~Filho()
        {
            if (comando >= 0)
                ::close(comando);
            ::waitpid(pid, nullptr, 0);
        }
    } filho{carga, comando[1]};

    // Page templates are read from "web" below the working directory.
    std::filesystem::current_path(pastas.trabalho);
    PtyUps ups;
    ups.answer_probes(20, qeltest::Resposta20().payload());
    std::ofstream(dados + "/qelupsserver.cfg") << "[com]\nporta = " << ups.slave_path() << "\n";

    Medidas ocioso, carregado;
    std::vector<double> sql_ocioso, sql_carregado;
    std::string relatorio, wal;
    {
        QEL::Server::Main main(dados);
        Observer observer;
        main.manager().controller().evento_signal.connect(
            [&observer](const Controller::Equipamento&, TipoEvento tipo) { observer.on_evento(tipo); });
        // Connected after the controller: called once its handler returned.
        main.manager().ups_link().pacote_dados_signal.connect(
            [&observer](const QEL::UPS::Protocol::PacoteDados&) { observer.on_dados(); });
        PerfilDoEscritor perfil(main.database().connection().handle());
        main.start();

        const Observer::Evento inicio = observer.wait_evento(1, 10s, "device not identified");
        if (inicio.tipo != QEL::UPS::Types::COMUNICACAO_INICIADA)
            throw SetupError("the first event is type " + std::to_string(inicio.tipo) + ", not 2");
        Linha linha{false, std::chrono::milliseconds(options.gap_ms)};
        abrir_corrida(ups, observer, linha);

        perfil.colher();
        alternar(ups, observer, linha, warm_up, options.changes, ocioso);
        const auto wal_ocioso = tamanho_do_wal(banco);
        sql_ocioso = perfil.colher();

        if (::write(filho.comando, "g", 1) != 1)
            throw SetupError("the load generator is gone");
        // The first answers of every client take a while; the UPS keeps
        // streaming meanwhile.
        for (pollfd p{resultado[0], POLLIN, 0}; ::poll(&p, 1, 200) == 0;)
            manter(ups, observer, linha);
        char pronto = 0;
        if (::read(resultado[0], &pronto, 1) != 1 || pronto != 'r')
            throw SetupError("the load generator did not get its first answers");
        perfil.colher();
        alternar(ups, observer, linha, warm_up, options.changes, carregado);
        sql_carregado = perfil.colher();
        wal = "write-ahead log after the idle phase " + wal_ocioso + ", after the loaded phase " +
              tamanho_do_wal(banco);

        ::close(filho.comando);
        filho.comando = -1;
        relatorio = ler_tudo(resultado[0]);
        main.stop();
    }
    ::close(resultado[0]);

    std::printf("\n%d state changes measured in each phase (%d warm-up cycles not counted), %d ms before each frame\n\n",
                options.changes, warm_up, options.gap_ms);
    print_table({{"idle: state change -> event stored", ocioso.change_signal},
                 {"loaded: state change -> event stored", carregado.change_signal},
                 {"idle: no change -> packet handled", ocioso.merge_handled},
                 {"loaded: no change -> packet handled", carregado.merge_handled},
                 {"idle: each writer statement (1 ms steps)", sql_ocioso},
                 {"loaded: each writer statement (1 ms steps)", sql_carregado}});
    std::printf("\n%s", relatorio.c_str());
    std::printf("%s\n", wal.c_str());

    std::sort(ocioso.change_signal.begin(), ocioso.change_signal.end());
    std::sort(carregado.change_signal.begin(), carregado.change_signal.end());
    const double p99_ocioso = percentile(ocioso.change_signal, 0.99) / 1000.0;
    const double p99_carregado = percentile(carregado.change_signal, 0.99) / 1000.0;
    const bool meta = p99_carregado <= 2 * p99_ocioso && p99_carregado <= 10.0;
    std::printf("\nState change p99: idle %.2f ms, loaded %.2f ms (%.2fx).\n"
                "Goal: loaded p99 within 2x of idle and never above 10 ms -> %s.\n",
                p99_ocioso, p99_carregado, p99_carregado / p99_ocioso, meta ? "met" : "NOT met");
    std::printf("Host: %u CPUs, load average %s (shared machine: figures vary between runs).\n",
                std::thread::hardware_concurrency(), load_average().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        run(options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "bench_latency_under_load: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
