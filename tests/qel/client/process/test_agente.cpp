// The client agent as a program: its endpoints, its one pending action, the
// servers it obeys, the script file and the bounds on a script body. Every
// agent runs in the sandbox of support/agente.hpp with a recorder as its
// halt command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "support/agente.hpp"
#include "support/process.hpp"
#include "torvi/http/process/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::Agente;
using qeltest::OpcoesAgente;

constexpr int kPorta = 15628;

double agora() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

httptest::Reply get(const std::string& alvo) { return httptest::get(kPorta, alvo); }

httptest::Reply post(const std::string& alvo, const std::string& corpo) {
    return httptest::roundtrip(kPorta, "POST " + alvo + " HTTP/1.0\r\nContent-Length: " +
                                           std::to_string(corpo.size()) + "\r\n\r\n" + corpo);
}

// The options with these servers allowed (and this hibernation choice).
OpcoesAgente servidores(std::string enderecos, std::string preferir_hibernar = "N") {
    OpcoesAgente opcoes;
    opcoes.servidores = std::move(enderecos);
    opcoes.preferir_hibernar = std::move(preferir_hibernar);
    return opcoes;
}

// A started agent; the test fails at once when it does not come up.
std::unique_ptr<Agente> iniciar(OpcoesAgente opcoes = {}) {
    auto agente = std::make_unique<Agente>(std::move(opcoes));
    EXPECT_TRUE(agente->iniciar()) << agente->err();
    return agente;
}

TEST(ClientAgent, RouteTable) {
    auto agente = iniciar();
    struct Caso {
        const char* legenda;
        std::string alvo;
        int status;
        std::string corpo;
        std::string syslog;  // a system-log text this request adds ("" none)
        std::string stderr_;  // a standard-error line it adds ("" none)
    };
    const Caso casos[] = {
        {"ping", "/ping", 200, "Pong!", "", ""},
        {"a target beginning with /ping", "/pingue", 200, "Pong!", "", ""},
        {"root", "/", 404, "", "", ""},
        {"unknown", "/status", 404, "", "", ""},
        {"cancel with nothing pending", "/naoDesligar", 200, "", "O desligamento foi cancelado.", ""},
        {"timeout in letters", "/desligar?timeout=abc", 400,
         "Parametro timeout invalido: 'abc' (esperado um numero inteiro de segundos, 0 ou mais).\n", "",
         "Parametro timeout invalido: 'abc'"},
        {"timeout after a blank", "/desligar?timeout=%2030", 400,
         "Parametro timeout invalido: ' 30' (esperado um numero inteiro de segundos, 0 ou mais).\n", "",
         "Parametro timeout invalido: ' 30'"},
        {"negative timeout", "/desligar?timeout=-7", 400,
         "Parametro timeout invalido: '-7' (esperado um numero inteiro de segundos, 0 ou mais).\n", "",
         "Parametro timeout invalido: '-7'"},
        {"shutdown in 600 s", "/desligar?timeout=600", 200, "", "Desligando o computador em 600 segundos.",
         "Timeout: 600"},
        {"shutdown without a query: 60 s", "/desligar", 200, "", "Desligando o computador em 60 segundos.",
         "Timeout: 60"},
        {"cancel what is pending", "/naoDesligar", 200, "", "O desligamento foi cancelado.", ""},
    };
    for (const Caso& c : casos) {
        const auto syslog_antes = agente->syslog().mensagens().size();
        // The same notice may come twice (two cancels): wait for one more.
        const int vezes_antes = c.syslog.empty() ? 0 : agente->syslog().contar(c.syslog);
        const std::string err_antes = agente->err();
        const auto r = get(c.alvo);
        EXPECT_EQ(r.status(), c.status) << c.legenda;
        EXPECT_EQ(r.body, c.corpo) << c.legenda;
        if (!c.syslog.empty()) {
            EXPECT_TRUE(qeltest::wait_for([&] { return agente->syslog().contar(c.syslog) > vezes_antes; }, 5s))
                << c.legenda;
            EXPECT_EQ(agente->syslog().mensagens().size(), syslog_antes + 1) << c.legenda;
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(agente->syslog().mensagens().size(), syslog_antes) << c.legenda << ": nothing scheduled";
        }
        const std::string novo = agente->err().substr(err_antes.size());
        if (!c.stderr_.empty()) {
            EXPECT_NE(novo.find(c.stderr_), std::string::npos) << c.legenda << ": " << novo;
        }
    }
    // The notices carry the agent's identity and the user facility (8) at
    // their priority: warning 4, notice 5.
    EXPECT_EQ(agente->syslog().contar("<12>"), 2) << "two schedules at warning priority";
    EXPECT_EQ(agente->syslog().contar("<13>"), 2) << "two cancels at notice priority";
    EXPECT_EQ(agente->syslog().contar("qelupsclient: "), 4);
    EXPECT_EQ(agente->parar(), 0) << agente->err();
    EXPECT_TRUE(agente->gravacoes().empty());
}

TEST(ClientAgent, HaltRunsWhenDueAndNotBefore) {
    auto agente = iniciar();
    const double pedido = agora();
    ASSERT_EQ(get("/desligar?timeout=2").status(), 200);
    ASSERT_TRUE(agente->esperar_gravacoes(1, 10s));
    const auto g = agente->gravacoes();
    EXPECT_GE(Agente::instante(g[0]), pedido + 2.0);
    EXPECT_LT(Agente::instante(g[0]), pedido + 5.0);
    EXPECT_NE(g[0].find("gravador desligar"), std::string::npos) << g[0];
    EXPECT_TRUE(agente->syslog().esperar("Desligando computador.", 2s));
    EXPECT_EQ(agente->syslog().contar("<10>"), 1) << "critical priority";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(agente->gravacoes().size(), 1u) << "one action per request";
}

TEST(ClientAgent, DelayZeroActsAtOnce) {
    auto agente = iniciar();
    const double pedido = agora();
    ASSERT_EQ(get("/desligar?timeout=0").status(), 200);
    ASSERT_TRUE(agente->esperar_gravacoes(1, 5s));
    EXPECT_LT(Agente::instante(agente->gravacoes()[0]), pedido + 2.0);
    EXPECT_TRUE(agente->syslog().esperar("Desligando o computador em 0 segundos."));
}

// A negative delay once halted the computer at once, with no grace period:
// it is refused (400) and nothing is scheduled, for a shutdown and a script.
TEST(ClientAgent, ANegativeDelayIsRefusedAndNothingRuns) {
    auto agente = iniciar();
    const std::string marca = agente->dir() + "/script-rodou";
    EXPECT_EQ(get("/desligar?timeout=-5").status(), 400);
    const auto r = post("/executar?timeout=-1", "touch '" + marca + "'\n");
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(r.body, "Parametro timeout invalido: '-1' (esperado um numero inteiro de segundos, 0 ou mais).\n");
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(agente->gravacoes().empty());
    EXPECT_FALSE(qeltest::file_exists(marca));
    EXPECT_EQ(agente->syslog().contar("Desligando o computador"), 0);
    EXPECT_EQ(agente->parar(), 0) << agente->err();
}

// A script due in 6 s, replaced a second or more later by a halt due 2 s
// after its own arrival: the halt runs then, and the script not even once
// its own time has passed.
TEST(ClientAgent, TheLastRequestWinsAndCountsFromItsOwnArrival) {
    auto agente = iniciar();
    const std::string marca = agente->dir() + "/script-rodou";
    const double primeiro = agora();
    ASSERT_EQ(post("/executar?timeout=6", "touch '" + marca + "'\n").status(), 200);
    // At least a second between the arrivals, so a halt counted from the
    // first one would come early; a longer pause changes nothing.
    std::this_thread::sleep_for(1s);
    const double segundo = agora();
    ASSERT_LT(segundo, primeiro + 5.0) << "the second request came too late to replace the first";
    ASSERT_EQ(get("/desligar?timeout=2").status(), 200);
    ASSERT_TRUE(agente->esperar_gravacoes(1, 10s));
    EXPECT_GE(Agente::instante(agente->gravacoes()[0]), segundo + 2.0);
    // Past the time the script was due.
    while (agora() < primeiro + 7.0) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(qeltest::file_exists(marca)) << "the replaced script never runs";
    EXPECT_EQ(agente->gravacoes().size(), 1u);
}

TEST(ClientAgent, CancelDropsThePendingAction) {
    auto agente = iniciar();
    ASSERT_EQ(get("/desligar?timeout=1").status(), 200);
    ASSERT_EQ(get("/naoDesligar").status(), 200);
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(agente->gravacoes().empty());
    // Scheduling again after a cancel works.
    ASSERT_EQ(get("/desligar?timeout=0").status(), 200);
    EXPECT_TRUE(agente->esperar_gravacoes(1, 5s));
}

TEST(ClientAgent, AScriptWithCrLfLinesRunsFromAPrivateFileWithLfLines) {
    auto agente = iniciar();
    const std::string saida = agente->dir() + "/saida";
    ASSERT_EQ(post("/executar?timeout=0", "echo um > '" + saida + "'\r\necho dois >> '" + saida + "'\r\n").status(),
              200);
    ASSERT_TRUE(qeltest::wait_for([&] { return agente->err().find("Script executado retornou: 0") != std::string::npos; }))
        << agente->err();
    EXPECT_EQ(qeltest::read_file(saida), "um\ndois\n");
    const std::string script = agente->data() + "/qelupsclient_script.sh";
    EXPECT_EQ(qeltest::read_file(script), "echo um > '" + saida + "'\necho dois >> '" + saida + "'\n");
    struct stat st;
    ASSERT_EQ(::lstat(script.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(agente->data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data directory is the agent's own";
    EXPECT_TRUE(agente->gravacoes().empty()) << "a script is not a halt";
}

// Whoever started it with what mask, the agent's mask is 077: what it and
// the operator's scripts (run as root) create is private, in the
// foreground and as a daemon.
TEST(ClientAgent, ScriptsRunWithUmask077) {
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon" : "foreground");
        OpcoesAgente opcoes;
        if (daemon) opcoes.argumentos = {"-d"};
        auto agente = iniciar(opcoes);
        const std::string arquivo = agente->dir() + "/criado";
        const std::string pasta = agente->dir() + "/criada";
        ASSERT_EQ(post("/executar?timeout=0", "umask > '" + arquivo + "'; mkdir '" + pasta + "'\n").status(), 200);
        ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::file_exists(pasta); })) << agente->err();
        ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::read_file(arquivo) == "0077\n"; }))
            << qeltest::read_file(arquivo);
        struct stat st;
        ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(agente->gravacoes().empty()) << "a script is not a halt";
        EXPECT_EQ(agente->parar(), 0);
    }
}

TEST(ClientAgent, ALinkPlantedAtTheScriptPathIsNotFollowed) {
    auto agente = iniciar();
    const std::string alvo = agente->dir() + "/alvo";
    qeltest::write_file(alvo, "original\n");
    const std::string script = agente->data() + "/qelupsclient_script.sh";
    ASSERT_EQ(::symlink(alvo.c_str(), script.c_str()), 0);
    const std::string marca = agente->dir() + "/rodou";
    ASSERT_EQ(post("/executar?timeout=0", "touch '" + marca + "'\n").status(), 200);
    ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::file_exists(marca); })) << agente->err();
    EXPECT_EQ(qeltest::read_file(alvo), "original\n");
    struct stat st;
    ASSERT_EQ(::lstat(script.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by a fresh file";
}

TEST(ClientAgent, AnUnlistedServerIsRefusedOnEveryRoute) {
    auto agente = iniciar(servidores("192.0.2.10"));
    for (const char* alvo : {"/desligar?timeout=0", "/naoDesligar", "/ping", "/hibernar"}) {
        const auto r = get(alvo);
        EXPECT_EQ(r.status(), 403) << alvo;
        EXPECT_NE(r.body.find("127.0.0.1"), std::string::npos) << r.body;
        EXPECT_TRUE(agente->syslog().esperar(std::string("Pedido de 127.0.0.1 para ") + alvo + " recusado", 5s))
            << alvo;
    }
    const auto r = post("/executar?timeout=0", "touch '" + agente->dir() + "/rodou'\n");
    EXPECT_EQ(r.status(), 403);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(agente->gravacoes().empty());
    EXPECT_FALSE(qeltest::file_exists(agente->dir() + "/rodou"));
    EXPECT_EQ(agente->syslog().contar("Desligando"), 0);
    EXPECT_EQ(agente->syslog().contar("recusado"), 5);
    EXPECT_EQ(get("/status").status(), 404) << "unknown routes stay 404";
}

TEST(ClientAgent, WithNoServerConfiguredEverythingIsRefusedAndTheStartSaysSo) {
    auto agente = iniciar(servidores(""));
    EXPECT_NE(agente->err().find("Nenhum servidor autorizado"), std::string::npos) << agente->err();
    EXPECT_TRUE(agente->syslog().esperar("Nenhum servidor autorizado"));
    EXPECT_EQ(get("/ping").status(), 403);
    EXPECT_EQ(get("/desligar?timeout=0").status(), 403);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(agente->gravacoes().empty());
}

TEST(ClientAgent, ServersMayBeNamedAndAnUnknownNameIsReported) {
    auto agente = iniciar(servidores("nao-existe.invalid localhost"));
    EXPECT_NE(agente->err().find("Servidor 'nao-existe.invalid' de [servidor] enderecos nao encontrado"),
              std::string::npos)
        << agente->err();
    EXPECT_EQ(get("/ping").status(), 200) << "localhost resolved to 127.0.0.1";
}

TEST(ClientAgent, ScriptBodiesAreBounded) {
    auto agente = iniciar();
    const std::size_t mib = 1024 * 1024;
    // Declared too long: refused before any byte of it is read.
    for (const std::size_t tamanho : {mib + 1, 2 * mib}) {
        auto r = httptest::roundtrip(kPorta, "POST /executar?timeout=0 HTTP/1.0\r\nContent-Length: " +
                                                 std::to_string(tamanho) + "\r\n\r\necho x\n");
        EXPECT_EQ(r.status(), 413) << tamanho;
    }
    // Undeclared and longer than 1 MiB: its end would be the end of the
    // connection, which a client waiting for its answer never sends, so it
    // is refused as soon as the head shows it (answers are always HTTP/1.1).
    {
        Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", kPorta));
        const std::string cabeca = "POST /executar?timeout=0 HTTP/1.0\r\n\r\n";
        s.sendBytes(cabeca.data(), static_cast<int>(cabeca.size()));
        const std::string linha(1023, '#');
        std::string corpo;
        while (corpo.size() <= mib) corpo += linha + "\n";
        try {
            s.sendBytes(corpo.data(), static_cast<int>(corpo.size()));
        } catch (const std::exception&) {
            // The agent may close before taking everything.
        }
        s.shutdownSend();
        std::string resposta;
        char buf[1024];
        s.setReceiveTimeout(Poco::Timespan(10, 0));
        int n;
        while ((n = s.receiveBytes(buf, sizeof buf)) > 0) resposta.append(buf, n);
        EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.1 411") << resposta.substr(0, 80);
    }
    // A body of exactly 1 MiB is accepted: more than the agent's reception
    // holds, so its worker reads it.
    std::string exato = "true\n";
    exato += std::string(mib - exato.size() - 1, '#') + "\n";
    ASSERT_EQ(exato.size(), mib);
    EXPECT_EQ(post("/executar?timeout=600", exato).status(), 200);
    EXPECT_EQ(get("/naoDesligar").status(), 200);
    // Declared but never finished: given up after 10 s with 408, whether
    // the reception waits for the body or the worker does. Both wait at
    // the same time.
    struct Lento {
        const char* legenda;
        std::size_t declarado;
        std::unique_ptr<Poco::Net::StreamSocket> socket;
    } lentos[] = {
        {"small body", 100, nullptr},
        {"large body", mib, nullptr},
    };
    const auto inicio = std::chrono::steady_clock::now();
    for (Lento& l : lentos) {
        l.socket = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress("127.0.0.1", kPorta));
        const std::string parte = "POST /executar?timeout=0 HTTP/1.0\r\nContent-Length: " +
                                  std::to_string(l.declarado) + "\r\n\r\ntouch '" + agente->dir() + "/lento'";
        l.socket->sendBytes(parte.data(), static_cast<int>(parte.size()));
    }
    for (Lento& l : lentos) {
        l.socket->setReceiveTimeout(Poco::Timespan(30, 0));
        std::string resposta;
        char buf[1024];
        int n;
        while ((n = l.socket->receiveBytes(buf, sizeof buf)) > 0) resposta.append(buf, n);
        EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.1 408") << l.legenda << ": " << resposta.substr(0, 80);
        EXPECT_GE(std::chrono::steady_clock::now() - inicio, 9s) << l.legenda;
    }
    // Only the large one reached the endpoint, which said why it gave up.
    const std::string err = agente->err();
    const std::string motivo = "ExecutarScript: Script nao chegou em 10 s: recusado.";
    ASSERT_NE(err.find(motivo), std::string::npos) << err;
    EXPECT_EQ(err.find(motivo, err.find(motivo) + 1), std::string::npos) << err;
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(qeltest::file_exists(agente->dir() + "/lento"));
    EXPECT_EQ(agente->syslog().contar(" em 0 segundos"), 0) << "nothing was scheduled";
    EXPECT_EQ(agente->syslog().contar("Executando o script em 600 segundos."), 1);
}

TEST(ClientAgent, AnEmptyScriptIsRefusedAndNothingIsScheduled) {
    auto agente = iniciar();
    for (const std::string corpo : {"", " \r\n\t"}) {
        const auto r = post("/executar?timeout=0", corpo);
        EXPECT_EQ(r.status(), 400) << "'" << corpo << "'";
        EXPECT_EQ(r.body, "Script vazio: recusado.\n");
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(agente->syslog().contar(" segundos."), 0) << "nothing was scheduled";
    EXPECT_EQ(agente->err().find("Script executado"), std::string::npos) << agente->err();
}

// A script is not a halt, and the log says which it is.
TEST(ClientAgent, AScriptActionIsLoggedAsTheScriptItIs) {
    auto agente = iniciar();
    ASSERT_EQ(post("/executar?timeout=0", "true\n").status(), 200);
    ASSERT_TRUE(agente->syslog().esperar("Executando o script.", 5s));
    EXPECT_EQ(agente->syslog().contar("Executando o script em 0 segundos."), 1);
    EXPECT_EQ(agente->syslog().contar("Desligando"), 0);
}

// An order that arrives while an action runs is settled at once: a shutdown
// counts its delay from its own arrival and runs once the action has ended;
// a cancel drops what is pending and answers that the running action goes
// on (409), rather than claiming it was stopped.
TEST(ClientAgent, OrdersArrivingWhileAnActionRunsAreSettledAtOnceInOrder) {
    auto agente = iniciar();
    const std::string inicio_script = agente->dir() + "/script-comecou";
    const std::string fim = agente->dir() + "/script-terminou";
    ASSERT_EQ(post("/executar?timeout=0", "touch '" + inicio_script + "'\nsleep 3\ntouch '" + fim + "'\n").status(),
              200);
    ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::file_exists(inicio_script); }, 5s)) << agente->err();

    // A cancel now: the script goes on, and the answer says so.
    auto r = get("/naoDesligar");
    EXPECT_EQ(r.status(), 409);
    EXPECT_NE(r.body.find("ja esta em execucao"), std::string::npos) << r.body;

    // A shutdown then a cancel: the halt never runs.
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/desligar?timeout=0").status(), 200);
    EXPECT_EQ(get("/naoDesligar").status(), 409);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s) << "answered without waiting for the script";

    // A shutdown alone: due 1 s from now, run as soon as the script ends.
    const double pedido = agora();
    EXPECT_EQ(get("/desligar?timeout=1").status(), 200);
    ASSERT_TRUE(agente->esperar_gravacoes(1, 10s)) << agente->err();
    ASSERT_TRUE(qeltest::file_exists(fim));
    const double halt = Agente::instante(agente->gravacoes()[0]);
    struct stat st;
    ASSERT_EQ(::stat(fim.c_str(), &st), 0);
    const double terminou = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    EXPECT_GE(halt, terminou) << "one action at a time";
    EXPECT_GE(halt, pedido + 1.0);
    EXPECT_LT(halt, terminou + 0.8) << "its delay counted from its arrival, not from the script's end";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(agente->gravacoes().size(), 1u) << "the cancelled shutdown never ran";
}

TEST(ClientAgent, HibernationPreferredOrAskedRunsTheHibernationCommand) {
    auto agente = iniciar(servidores("127.0.0.1", "S"));
    ASSERT_EQ(get("/desligar?timeout=0").status(), 200);
    ASSERT_TRUE(agente->esperar_gravacoes(1, 5s));
    EXPECT_NE(agente->gravacoes()[0].find("gravador hibernar"), std::string::npos) << agente->gravacoes()[0];
    const auto r = get("/hibernar");
    EXPECT_EQ(r.status(), 200);
    ASSERT_EQ(agente->gravacoes().size(), 2u) << "/hibernar acts before it returns";
    EXPECT_NE(agente->gravacoes()[1].find("gravador hibernar"), std::string::npos);
}

TEST(ClientAgent, DiscoveryAnswersEveryDatagramToItsSourcePort) {
    auto agente = iniciar();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_port = htons(15629);
    destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string longo(300, 'q');
    struct Caso {
        const char* legenda;
        std::string datagrama;
    };
    const Caso casos[] = {{"empty", ""}, {"one byte", "x"}, {"300 bytes", longo}, {"again at once", "x"}};
    for (const Caso& c : casos) {
        ASSERT_EQ(::sendto(fd, c.datagrama.data(), c.datagrama.size(), 0, reinterpret_cast<sockaddr*>(&destino),
                           sizeof destino),
                  static_cast<ssize_t>(c.datagrama.size()));
        char buf[64];
        sockaddr_in de{};
        socklen_t tam = sizeof de;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&de), &tam);
        ASSERT_EQ(n, 12) << c.legenda;
        EXPECT_EQ(std::string(buf, 12), "QELUPSCLIENT") << c.legenda;
        EXPECT_EQ(ntohs(de.sin_port), 15629) << c.legenda;
    }
    ::close(fd);
    EXPECT_NE(agente->err().find("[DEBUG-CLI] Pacote recebido de 127.0.0.1"), std::string::npos);
}

TEST(ClientAgent, RunsAsADaemonWithItsPidAndErrorFiles) {
    OpcoesAgente opcoes;
    opcoes.argumentos = {"-d"};
    auto agente = iniciar(opcoes);
    const std::string pid_file = agente->data() + "/qelupsclient.pid";
    // The pid file holds the daemon's number in its own PID namespace.
    std::ifstream status("/proc/" + std::to_string(agente->pid_agente()) + "/status");
    std::string linha, nspid;
    while (std::getline(status, linha))
        if (linha.rfind("NSpid:", 0) == 0) nspid = linha.substr(linha.find_last_of(" \t") + 1);
    ASSERT_FALSE(nspid.empty());
    EXPECT_EQ(qeltest::read_file(pid_file), nspid + "\n");
    EXPECT_EQ(get("/ping").body, "Pong!");
    EXPECT_EQ(agente->parar(), 0) << "the launching agent's status";
    EXPECT_FALSE(qeltest::file_exists(pid_file));
    const std::string err = agente->erro_daemon();
    EXPECT_NE(err.find("[DEBUG-CLI] DEBUG VER 3"), std::string::npos) << err;
    EXPECT_NE(err.find("SIGTERM/SIGINT caught"), std::string::npos) << err;
}

TEST(ClientAgent, APortInUseStopsTheStartWithTheReason) {
    Poco::Net::ServerSocket ocupada(Poco::Net::SocketAddress("0.0.0.0", kPorta));
    Agente agente;
    EXPECT_FALSE(agente.iniciar());
    EXPECT_EQ(agente.esperar_fim(10s), std::optional<int>(1));
    EXPECT_NE(agente.err().find("main: porta TCP 15628:"), std::string::npos) << agente.err();
}

} // namespace

namespace {

// The agent listens on IPv6 and IPv4 at once: a server listed by its IPv6
// address is obeyed over IPv6, and an IPv4 peer is still named a.b.c.d (not
// ::ffff:a.b.c.d) when refused.
TEST(ClientAgent, AnIPv6ServerIsObeyedAndIPv4PeersKeepTheirAddress) {
    auto agente = iniciar(servidores("::1"));
    Poco::Net::HTTPClientSession sessao("::1", kPorta);
    sessao.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest pedido(Poco::Net::HTTPRequest::HTTP_GET, "/ping", Poco::Net::HTTPMessage::HTTP_1_1);
    sessao.sendRequest(pedido);
    Poco::Net::HTTPResponse resposta;
    std::string corpo;
    Poco::StreamCopier::copyToString(sessao.receiveResponse(resposta), corpo);
    EXPECT_EQ(resposta.getStatus(), 200) << corpo;
    EXPECT_EQ(corpo.rfind("Pong!", 0), 0u) << corpo;

    const auto r = get("/ping");
    EXPECT_EQ(r.status(), 403);
    EXPECT_TRUE(agente->syslog().esperar("Pedido de 127.0.0.1 para /ping recusado", 5s));
    EXPECT_EQ(r.body.find("::ffff:"), std::string::npos) << r.body;
}

} // namespace
