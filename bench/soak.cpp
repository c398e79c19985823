// Soak of the real server: the UPS simulator streams a data packet every
// 0.1 s while steady, modest load comes in on the web interface, the telnet
// console and the SNMP agent, and every minute this program samples the
// server's resident memory (VmRSS), open descriptors and threads from
// /proc. At the end it prints the table, the start and end figures, the
// peak, and a verdict: resident memory always under 20 MB, and no growth
// of memory, descriptors or threads between the middle and the end of the
// run (the first half lets caches such as SQLite's page cache fill).
//
//   build/bench/soak [--segundos N] [--intervalo S] [--csv FILE] [--carga LIST]
//
// Defaults: 3600 s, a sample every 60 s, no CSV, load on web, console and
// snmp (LIST names some of them, comma-separated, or "nenhuma"). The program runs itself in
// a network namespace of its own (tests/netns-run: the server binds its
// fixed ports 2000, 2001 and 11161), with the data and work directories in
// a scratch directory that goes at the end.
//
// The load, in every second: three web requests in turn over the status
// page, the chart feeds, the gauge feed, "/metrics" and the history and
// event pages; every 5 s a console command ("estado", and "eventos" every
// minute) in a session that logs out and in again every ten minutes; every
// 10 s an SNMP walk of the UPS-MIB (GETNEXT to the end of the subtree) and a
// GET of sysUpTime with net-snmp's tools.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <unistd.h>

#include "support/http_get.hpp"
#include "support/process.hpp"
#include "support/telnet_cliente.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr long kLimiteRssKb = 20 * 1024;

std::atomic<bool> parar{false};

// ---- the server's figures from /proc -----------------------------------------

struct Amostra {
    double segundos = 0;
    long rss_kb = 0;
    long anon_kb = 0; // of which anonymous memory (heap, stacks)
    long hwm_kb = 0;
    int descritores = 0;
    int threads = 0;
    double cpu_s = 0;
    long web = 0, web_falhas = 0, console = 0, console_falhas = 0, snmp = 0, snmp_falhas = 0;
};

long campo_status(const std::string& status, const std::string& nome) {
    const auto pos = status.find("\n" + nome + ":");
    if (pos == std::string::npos) return -1;
    return std::atol(status.c_str() + pos + nome.size() + 2);
}

int contar_descritores(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

double cpu_segundos(pid_t pid) {
    // utime and stime are fields 14 and 15, counted after the command name
    // in parentheses (which may hold spaces).
    const std::string stat = qeltest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto fecha = stat.rfind(')');
    if (fecha == std::string::npos) return 0;
    std::istringstream in(stat.substr(fecha + 2));
    std::string campo;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> campo; ++i) {
        if (i == 14) utime = std::atol(campo.c_str());
        if (i == 15) stime = std::atol(campo.c_str());
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// ---- the load ----------------------------------------------------------------------

struct Contador {
    std::atomic<long> ok{0};
    std::atomic<long> falhas{0};
    std::mutex m;
    std::string ultima_falha;
    void falhou(const std::string& porque) {
        ++falhas;
        std::lock_guard<std::mutex> lock(m);
        ultima_falha = porque;
    }
    std::string ultima() {
        std::lock_guard<std::mutex> lock(m);
        return ultima_falha;
    }
};

Contador web, console, snmp;

// Sleeps until `ate` or until the run stops; false when it stopped.
bool dormir_ate(Clock::time_point ate) {
    while (!parar && Clock::now() < ate) std::this_thread::sleep_for(std::min<Clock::duration>(ate - Clock::now(), 100ms));
    return !parar;
}


void carga_web() {
    const std::vector<std::string> paginas = {"/status", "/dados_graficos", "/dados_graficos_gauge", "/metrics",
                                              "/dados",  "/dados_graficos", "/eventos",               "/metrics",
                                              "/status", "/dados_graficos_gauge", "/estado",           "/"};
    std::size_t i = 0;
    auto proximo = Clock::now();
    while (dormir_ate(proximo)) {
        proximo += 1s;
        for (int k = 0; k < 3 && !parar; ++k, ++i) {
            const std::string& uri = paginas[i % paginas.size()];
            try {
                const int status = qeltest::http_get(uri).status;
                if (status == 200)
                    ++web.ok;
                else
                    web.falhou(uri + ": HTTP " + std::to_string(status));
            } catch (const std::exception& e) {
                web.falhou(uri + ": " + e.what());
            }
        }
    }
}

const std::string kPrompt = "\r\n> ";

std::unique_ptr<qeltest::ConexaoTelnet> entrar() {
    auto c = std::make_unique<qeltest::ConexaoTelnet>(2000, 20s);
    if (!c->negociar("Usuario: ")) return nullptr;
    c->enviar("admin\r\n");
    if (!c->ate("Senha: ")) return nullptr;
    c->enviar("tulpo\r\n");
    if (!c->ate("Comandos disponiveis:") || !c->ate(kPrompt)) return nullptr;
    return c;
}

void carga_console() {
    std::unique_ptr<qeltest::ConexaoTelnet> sessao;
    auto inicio_sessao = Clock::now();
    long n = 0;
    auto proximo = Clock::now();
    while (dormir_ate(proximo)) {
        proximo += 5s;
        try {
            if (sessao && Clock::now() - inicio_sessao > 10min) {
                sessao->enviar("sair\r\n");
                if (!sessao->fechada(10s)) console.falhou("sair: a sessao nao terminou");
                sessao.reset();
            }
            if (!sessao) {
                sessao = entrar();
                inicio_sessao = Clock::now();
                if (!sessao) {
                    console.falhou("login no console falhou");
                    continue;
                }
            }
            const std::string comando = (++n % 12 == 0) ? "eventos" : "estado";
            sessao->enviar(comando + "\r\n");
            if (sessao->ate(kPrompt, 20s))
                ++console.ok;
            else {
                console.falhou(comando + ": sem prompt: " + sessao->resto().substr(0, 200));
                sessao.reset();
            }
        } catch (const std::exception& e) {
            console.falhou(e.what());
            sessao.reset();
        }
    }
}

// A net-snmp tool against the agent; the number of lines it printed, or -1
// when it failed.
int snmp_ferramenta(const std::string& programa, const std::string& oid) {
    qeltest::Process p({programa, "-v1", "-c", "public", "-t", "5", "-r", "1", "-On", "127.0.0.1:11161", oid});
    const auto status = p.wait(30s);
    if (!status || *status != 0) {
        snmp.falhou(programa + " " + oid + ": " + p.err().substr(0, 200));
        return -1;
    }
    int linhas = 0;
    for (char c : p.out())
        if (c == '\n') ++linhas;
    return linhas;
}

void carga_snmp() {
    auto proximo = Clock::now();
    while (dormir_ate(proximo)) {
        proximo += 10s;
        const int walk = snmp_ferramenta("/usr/bin/snmpwalk", ".1.3.6.1.2.1.33");
        if (walk > 10)
            ++snmp.ok;
        else if (walk >= 0)
            snmp.falhou("snmpwalk da UPS-MIB: so " + std::to_string(walk) + " linhas");
        if (snmp_ferramenta("/usr/bin/snmpget", ".1.3.6.1.2.1.1.3.0") == 1) ++snmp.ok;
    }
}

// ---- the run -------------------------------------------------------------------------

struct Opcoes {
    double segundos = 3600;
    double intervalo = 60;
    std::string csv;
    // Which interfaces are loaded; leaving some out tells which one a
    // growth comes from.
    bool web = true, console = true, snmp = true;
};

void uso() {
    std::cerr << "uso: soak [--segundos N] [--intervalo S] [--csv ARQUIVO] [--carga web,console,snmp|nenhuma]\n";
}

std::string kb(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f MB", double(v) / 1024.0);
    return buf;
}

int executar(const Opcoes& opcoes) {
    std::signal(SIGPIPE, SIG_IGN);
    qeltest::TempDir dir;
    const std::string data = dir.file("data");
    fs::create_directories(data);
    fs::create_directories(dir.file("web/public"));
    // The server finds its pages from the work directory: the repository's
    // views and public files, linked.
    fs::create_symlink(std::string(QELUPS_SOURCE_DIR) + "/web/views", dir.file("web/views"));
    for (const auto& e : fs::directory_iterator(std::string(QELUPS_SOURCE_DIR) + "/web/public"))
        fs::create_symlink(e.path(), dir.file("web/public/" + e.path().filename().string()));
    const std::string link = dir.file("ttyUPS");
    qeltest::write_file(data + "/qelupsserver.cfg", "[com]\nporta = " + link + "\n");

    qeltest::Process simulador({QELUPSSIM_BIN, "--link", link, "--periodo", "0.1"}, {}, dir.path());
    if (!qeltest::wait_for([&] { return fs::is_symlink(link) || !simulador.running(); }, 10s) || !simulador.running()) {
        std::cerr << "soak: o simulador nao criou " << link << ": " << simulador.err() << "\n";
        return 1;
    }
    qeltest::Process servidor({QELUPSSERVER_BIN}, {{"QELUPS_DATA_DIR", data}, {"QELUPS_WORK_DIR", dir.path()}},
                              dir.path());
    const pid_t pid = servidor.pid();
    // Ready when the UPS is identified and the feeds answer.
    const bool pronto = qeltest::wait_for(
        [&] {
            try {
                return servidor.running() && qeltest::http_get("/dados_graficos_gauge").status == 200 &&
                       qeltest::http_get("/metrics").status == 200;
            } catch (const std::exception&) {
                return false;
            }
        },
        60s);
    if (!pronto) {
        std::cerr << "soak: o servidor nao ficou pronto em 60 s:\n" << servidor.err() << "\n";
        return 1;
    }

    std::vector<std::thread> cargas;
    if (opcoes.web) cargas.emplace_back(carga_web);
    if (opcoes.console) cargas.emplace_back(carga_console);
    if (opcoes.snmp) cargas.emplace_back(carga_snmp);

    std::cout << "soak: qelupsserver pid " << pid << ", simulador a cada 0.1 s, " << opcoes.segundos
              << " s, amostra a cada " << opcoes.intervalo << " s\n";
    std::printf("%8s %10s %10s %10s %5s %7s %8s %9s %9s %9s\n", "t (s)", "RSS kB", "anon kB", "HWM kB", "fds", "threads",
                "CPU s", "web", "console", "snmp");
    std::fflush(stdout);

    std::vector<Amostra> amostras;
    const auto inicio = Clock::now();
    const auto fim = inicio + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opcoes.segundos));
    bool morreu = false;
    for (int i = 0;; ++i) {
        const auto quando = inicio + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i * opcoes.intervalo));
        if (quando > fim + 1s) break;
        dormir_ate(quando);
        if (!servidor.running()) {
            morreu = true;
            break;
        }
        const std::string status = qeltest::read_file("/proc/" + std::to_string(pid) + "/status");
        Amostra a;
        a.segundos = std::chrono::duration<double>(Clock::now() - inicio).count();
        a.rss_kb = campo_status(status, "VmRSS");
        a.anon_kb = campo_status(status, "RssAnon");
        a.hwm_kb = campo_status(status, "VmHWM");
        a.threads = int(campo_status(status, "Threads"));
        a.descritores = contar_descritores(pid);
        a.cpu_s = cpu_segundos(pid);
        a.web = web.ok, a.web_falhas = web.falhas;
        a.console = console.ok, a.console_falhas = console.falhas;
        a.snmp = snmp.ok, a.snmp_falhas = snmp.falhas;
        amostras.push_back(a);
        std::printf("%8.0f %10ld %10ld %10ld %5d %7d %8.1f %5ld/%-3ld %5ld/%-3ld %5ld/%-3ld\n", a.segundos, a.rss_kb,
                    a.anon_kb, a.hwm_kb,
                    a.descritores, a.threads, a.cpu_s, a.web, a.web_falhas, a.console, a.console_falhas, a.snmp,
                    a.snmp_falhas);
        std::fflush(stdout);
    }
    parar = true;
    for (auto& t : cargas) t.join();
    // A clean stop is part of surviving: SIGTERM, and the exit status.
    std::optional<int> saida;
    if (!morreu) {
        servidor.signal(SIGTERM);
        saida = servidor.wait(30s);
    }

    if (!opcoes.csv.empty()) {
        std::ofstream csv(opcoes.csv, std::ios::trunc);
        csv << "segundos,rss_kb,anon_kb,hwm_kb,descritores,threads,cpu_s,web_ok,web_falhas,console_ok,console_falhas,snmp_ok,"
               "snmp_falhas\n";
        for (const Amostra& a : amostras)
            csv << long(a.segundos + 0.5) << "," << a.rss_kb << "," << a.anon_kb << "," << a.hwm_kb << "," << a.descritores << ","
                << a.threads << "," << a.cpu_s << "," << a.web << "," << a.web_falhas << "," << a.console << ","
                << a.console_falhas << "," << a.snmp << "," << a.snmp_falhas << "\n";
        if (!csv) std::cerr << "soak: nao foi possivel gravar " << opcoes.csv << "\n";
    }

    if (morreu || amostras.size() < 3) {
        std::cerr << "soak: o servidor terminou durante a carga (" << amostras.size() << " amostras):\n"
                  << servidor.err() << "\n";
        return 1;
    }
    // The sample at 0 s is the server before any load; the start of the
    // run under load is the next one.
    const Amostra& antes = amostras.front();
    const Amostra& primeira = amostras[1];
    const Amostra& meio = amostras[amostras.size() / 2];
    const Amostra& ultima = amostras.back();
    long rss_max = 0;
    for (const Amostra& a : amostras) rss_max = std::max(rss_max, a.rss_kb);
    rss_max = std::max(rss_max, ultima.hwm_kb);

    std::cout << "\nantes:  RSS " << kb(antes.rss_kb) << ", " << antes.descritores << " fds, " << antes.threads
              << " threads (sem carga)\n"
              << "inicio: RSS " << kb(primeira.rss_kb) << ", " << primeira.descritores << " fds, " << primeira.threads
              << " threads (t = " << long(primeira.segundos) << " s)\n"
              << "meio:   RSS " << kb(meio.rss_kb) << ", " << meio.descritores << " fds, " << meio.threads
              << " threads (t = " << long(meio.segundos) << " s)\n"
              << "fim:    RSS " << kb(ultima.rss_kb) << ", " << ultima.descritores << " fds, " << ultima.threads
              << " threads\n"
              << "pico:   RSS " << kb(rss_max) << " (VmHWM " << kb(ultima.hwm_kb) << ")\n"
              << "carga:  " << ultima.web << " paginas web (" << ultima.web_falhas << " falhas), " << ultima.console
              << " comandos no console (" << ultima.console_falhas << " falhas), " << ultima.snmp
              << " consultas SNMP (" << ultima.snmp_falhas << " falhas); CPU do servidor " << ultima.cpu_s << " s\n";
    std::cout << "parada: " << (saida ? "SIGTERM, saida " + std::to_string(*saida) : std::string("nao terminou em 30 s"))
              << "\n";
    for (Contador* c : {&web, &console, &snmp})
        if (c->falhas) std::cout << "ultima falha: " << c->ultima() << "\n";

    // A quarter of a megabyte of slack: the allocator's arenas move by a
    // page or two with the timing of the requests.
    const bool sob_limite = rss_max < kLimiteRssKb;
    const bool rss_plano = ultima.rss_kb - meio.rss_kb <= 256;
    // Descriptors and threads come and go with the requests under way when
    // a sample is taken (a web connection, an SNMP tool's query); what
    // must not happen is a level in the second half above any seen in the
    // first.
    int fds_1 = 0, fds_2 = 0, threads_1 = 0, threads_2 = 0;
    for (std::size_t i = 1; i < amostras.size(); ++i) {
        const bool segunda = i >= amostras.size() / 2;
        int& fds = segunda ? fds_2 : fds_1;
        int& threads = segunda ? threads_2 : threads_1;
        fds = std::max(fds, amostras[i].descritores);
        threads = std::max(threads, amostras[i].threads);
    }
    const bool fds_planos = fds_2 <= fds_1;
    const bool threads_planas = threads_2 <= threads_1;
    const bool parou = saida && *saida == 0;
    const bool sem_falhas = ultima.web_falhas + ultima.console_falhas + ultima.snmp_falhas == 0;
    std::cout << "\nveredito: RSS maximo " << (sob_limite ? "abaixo de" : "ACIMA de") << " 20 MB; RSS da metade ao fim "
              << (rss_plano ? "estavel" : "CRESCEU") << " (" << (ultima.rss_kb - meio.rss_kb) << " kB); descritores "
              << (fds_planos ? "estaveis" : "CRESCERAM") << " (maximo " << fds_1 << " na primeira metade, " << fds_2
              << " na segunda); threads " << (threads_planas ? "estaveis" : "CRESCERAM")
              << " (" << threads_1 << ", " << threads_2 << "); carga " << (sem_falhas ? "sem falhas" : "COM FALHAS") << "\n";
    return sob_limite && rss_plano && fds_planos && threads_planas && sem_falhas && parou ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    Opcoes opcoes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--segundos" || a == "--intervalo" || a == "--csv" || a == "--carga") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--carga") {
                opcoes.web = opcoes.console = opcoes.snmp = false;
                std::istringstream lista(v);
                for (std::string nome; std::getline(lista, nome, ',');) {
                    if (nome == "web")
                        opcoes.web = true;
                    else if (nome == "console")
                        opcoes.console = true;
                    else if (nome == "snmp")
                        opcoes.snmp = true;
                    else if (nome != "nenhuma") {
                        std::cerr << "soak: --carga: interface desconhecida '" << nome
                                  << "' (use web, console e snmp, separados por virgula, ou nenhuma)\n";
                        return 2;
                    }
                }
                continue;
            }
            if (a == "--csv") {
                opcoes.csv = v;
                continue;
            }
            char* fim = nullptr;
            const double n = std::strtod(v.c_str(), &fim);
            if (!fim || *fim || n <= 0) {
                std::cerr << "soak: " << a << " espera um numero de segundos maior que zero, nao '" << v << "'\n";
                return 2;
            }
            (a == "--segundos" ? opcoes.segundos : opcoes.intervalo) = n;
        } else {
            uso();
            return 2;
        }
    }
    // Into a network namespace of its own first: the server binds fixed
    // ports, which another server or test on this machine may hold.
    if (!std::getenv("QELUPS_SOAK_NETNS")) {
        ::setenv("QELUPS_SOAK_NETNS", "1", 1);
        std::vector<std::string> args = {QELUPS_SOURCE_DIR "/tests/netns-run", "/proc/self/exe"};
        args[1] = fs::read_symlink("/proc/self/exe").string();
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        std::vector<char*> argp;
        for (auto& s : args) argp.push_back(s.data());
        argp.push_back(nullptr);
        ::execv(argp[0], argp.data());
        std::cerr << "soak: nao foi possivel executar " << args[0] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    try {
        return executar(opcoes);
    } catch (const std::exception& e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 1;
    }
}
