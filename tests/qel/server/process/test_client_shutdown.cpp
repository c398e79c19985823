// Client shutdown end to end: the real server against the UPS simulator,
// a real agent on another host of a bridged segment, a stand-in agent that
// refuses (404) and an address that never answers. Power events played by
// the simulator become requests to every client and rows of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <thread>

#include "support/agente.hpp"
#include "support/agente_falso.hpp"
#include "support/process.hpp"
#include "support/rede.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

constexpr int kRedeOk = 5, kFalhaRede = 6, kBateriaOk = 7, kBateriaBaixa = 8;

double agora() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The activity log of the server's database, oldest first.
std::vector<std::string> linhas_do_log(const qeltest::UpsRig& rig) {
    Connection db(rig.data() + "/qelupsserver.dat");
    auto st = db.create_statement("SELECT mensagem FROM log ORDER BY id");
    std::vector<std::string> linhas;
    while (st.step()) linhas.push_back(std::any_cast<std::string>(st.columns()[std::size_t{0}].value));
    return linhas;
}

class ClientShutdown : public ::testing::Test {
protected:
    ClientShutdown() : segmento_("br0", "10.77.0.1/24"), recusa_("127.0.0.2", 404) {
        segmento_.ligar(host_, "eth0", "10.77.0.2/24");
        qeltest::rota_muda("10.200.0.0/24");
        qeltest::OpcoesAgente opcoes;
        opcoes.servidores = "10.77.0.1";
        opcoes.netns = host_.ns();
        agente_ = std::make_unique<qeltest::Agente>(opcoes);
        EXPECT_TRUE(agente_->iniciar()) << agente_->err();
    }

    // Starts the simulator and the server with these settings, waits for
    // the UPS to be identified, then registers the three clients (the agent
    // runs `script` instead of halting when one is given).
    void iniciar(const std::string& config, const std::string& script = "",
                 const std::map<std::string, std::string>& env = {}) {
        rig_.start_simulator();
        rig_.start_server(config, env);
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        // A change is seen against a first reading: wait for it to be stored.
        ASSERT_TRUE(rig_.wait_event(0)) << rig_.server_err();
        // One write transaction, its lock taken first: the server is
        // running (see UpsRig::sql).
        Connection db(rig_.data() + "/qelupsserver.dat");
        db.execute("BEGIN IMMEDIATE;");
        db.execute("DELETE FROM cliente");
        if (script.empty()) {
            db.execute("INSERT INTO cliente (ip, acao_cliente) VALUES ('10.77.0.2', 0)");
        } else {
            auto st = db.create_statement("INSERT INTO script (nome, conteudo) VALUES ('parar', '" + script + "')");
            st.step();
            db.execute("INSERT INTO cliente (ip, acao_cliente, script_id) VALUES ('10.77.0.2', 1, " +
                       std::to_string(db.last_insert_rowid()) + ")");
        }
        db.execute("INSERT INTO cliente (ip, acao_cliente) VALUES ('127.0.0.2', 0)");
        db.execute("INSERT INTO cliente (ip, acao_cliente) VALUES ('10.200.0.1', 0)");
        db.execute("COMMIT;");
    }

    std::vector<std::string> log() const { return linhas_do_log(rig_); }

    bool esperar_log(std::size_t n, std::chrono::milliseconds timeout = 20s) const {
        return qeltest::wait_for([&] { return log().size() >= n; }, timeout);
    }

    // The log rows from `desde` on, sorted (requests end in any order).
    std::vector<std::string> log_ordenado(std::size_t desde) const {
        auto linhas = log();
        std::vector<std::string> parte(linhas.begin() + static_cast<long>(std::min(desde, linhas.size())), linhas.end());
        std::sort(parte.begin(), parte.end());
        return parte;
    }

    void evento(const std::string& comando, int tipo, int n = 1) {
        rig_.send(comando);
        ASSERT_TRUE(rig_.wait_event(tipo, n)) << comando << "\n" << rig_.server_err() << rig_.simulator_err();
    }

    std::vector<std::string> uris_recusa() const {
        std::vector<std::string> out;
        for (const auto& p : recusa_.pedidos()) out.push_back(p.uri);
        return out;
    }

    qeltest::Segmento segmento_;
    qeltest::Hospedeiro host_;
    qeltest::AgenteFalso recusa_;
    std::unique_ptr<qeltest::Agente> agente_;
    qeltest::UpsRig rig_;
};

TEST_F(ClientShutdown, ModeBateriaAsksOnLowBatteryOnlyAndCancelsWhenTheBatteryIsBack) {
    iniciar("");
    evento("rede falha", kFalhaRede);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(agente_->syslog().contar("Desligando"), 0) << "a mains failure alone sends nothing";
    EXPECT_TRUE(recusa_.pedidos().empty());
    EXPECT_TRUE(log().empty());

    evento("bateria baixa", kBateriaBaixa);
    EXPECT_TRUE(agente_->syslog().esperar("Desligando o computador em 60 segundos.", 10s));
    ASSERT_TRUE(esperar_log(3));
    EXPECT_EQ(log().back(), "Falha ao executar comando em 10.200.0.1 por bateria baixa: Timeout.")
        << "the silent client ends last, after its 3 s";
    EXPECT_EQ(log_ordenado(0), (std::vector<std::string>{
                                   "Comando executado em 10.77.0.2 por bateria baixa.",
                                   "Falha ao executar comando em 10.200.0.1 por bateria baixa: Timeout.",
                                   "Falha ao executar comando em 127.0.0.2 por bateria baixa: comando recusado.",
                               }));
    EXPECT_EQ(uris_recusa(), std::vector<std::string>{"/desligar?timeout=60"});
    EXPECT_NE(rig_.server_err().find("Opção de desligamento: Y"), std::string::npos) << rig_.server_err();

    evento("bateria ok", kBateriaOk);
    EXPECT_TRUE(agente_->syslog().esperar("O desligamento foi cancelado.", 10s));
    ASSERT_TRUE(esperar_log(6));
    EXPECT_EQ(log_ordenado(3), (std::vector<std::string>{
                                   "Desligamento abortado em 10.77.0.2.",
                                   "Falha ao abortar desligamento em 10.200.0.1: Timeout.",
                                   "Falha ao abortar desligamento em 127.0.0.2: comando recusado.",
                               }));
    EXPECT_EQ(uris_recusa(), (std::vector<std::string>{"/desligar?timeout=60", "/naoDesligar"}));
    EXPECT_TRUE(agente_->gravacoes().empty());
    EXPECT_EQ(rig_.stop_server(), 0);
}

TEST_F(ClientShutdown, TheAgentHaltsWhenTheDelayHasPassed) {
    iniciar("[timeout]\ndesligamento = 2\n");
    evento("rede falha", kFalhaRede);
    const double antes = agora();
    evento("bateria baixa", kBateriaBaixa);
    ASSERT_TRUE(agente_->esperar_gravacoes(1, 15s)) << agente_->err();
    const auto g = agente_->gravacoes();
    EXPECT_NE(g[0].find("gravador desligar"), std::string::npos) << g[0];
    EXPECT_GE(qeltest::Agente::instante(g[0]), antes + 2.0);
    EXPECT_TRUE(agente_->syslog().esperar("Desligando o computador em 2 segundos."));
    // The agent's row among the others: the requests end in any order.
    const std::string texto = "Comando executado em 10.77.0.2 por bateria baixa.";
    EXPECT_TRUE(qeltest::wait_for(
        [&] {
            const auto linhas = log();
            return std::find(linhas.begin(), linhas.end(), texto) != linhas.end();
        },
        20s))
        << ::testing::PrintToString(log());
}

TEST_F(ClientShutdown, TheReturnOfMainsCancelsAPendingHalt) {
    iniciar("[timeout]\ndesligamento = 8\n");
    evento("rede falha", kFalhaRede);
    evento("bateria baixa", kBateriaBaixa);
    ASSERT_TRUE(agente_->syslog().esperar("Desligando o computador em 8 segundos.", 10s));
    // The halt was scheduled before this moment, so it is due before 8 s on.
    const auto devido = std::chrono::steady_clock::now() + 8s;
    ASSERT_TRUE(esperar_log(3));  // the silent client's 3 s are over too
    evento("rede ok", kRedeOk);
    ASSERT_TRUE(agente_->syslog().esperar("O desligamento foi cancelado.", 10s));
    ASSERT_TRUE(esperar_log(6));
    EXPECT_EQ(log_ordenado(3), (std::vector<std::string>{
                                   "Desligamento abortado em 10.77.0.2.",
                                   "Falha ao abortar desligamento em 10.200.0.1: Timeout.",
                                   "Falha ao abortar desligamento em 127.0.0.2: comando recusado.",
                               }));
    // Past the moment the halt was due: it never ran.
    std::this_thread::sleep_until(devido + 1s);
    EXPECT_TRUE(agente_->gravacoes().empty());
}

TEST_F(ClientShutdown, ModeRedeAsksWhenTheFailureLasts) {
    // One minute of "timeout.falha-rede" lasts one second in this test.
    iniciar("[timeout]\nfalha-rede = 2\n[habilitar_deslig]\nmode = rede\n", "",
            {{"QELUPS_TESTE_MINUTO_MS", "1000"}});
    const double antes = agora();
    evento("rede falha", kFalhaRede);
    ASSERT_TRUE(agente_->syslog().esperar("Desligando o computador em 60 segundos.", 15s));
    EXPECT_GE(agora(), antes + 2.0);
    ASSERT_TRUE(esperar_log(3));
    EXPECT_EQ(log_ordenado(0),
              (std::vector<std::string>{
                  "Comando executado em 10.77.0.2 por tempo em falha de rede.",
                  "Falha ao executar comando em 10.200.0.1 por tempo em falha de rede: Timeout.",
                  "Falha ao executar comando em 127.0.0.2 por tempo em falha de rede: comando recusado.",
              }));
}

TEST_F(ClientShutdown, ModeRedeMainsBackBeforeTheTimeOnlyCancels) {
    iniciar("[timeout]\nfalha-rede = 3\n[habilitar_deslig]\nmode = rede\n", "",
            {{"QELUPS_TESTE_MINUTO_MS", "1000"}});
    const auto falha = std::chrono::steady_clock::now();
    evento("rede falha", kFalhaRede);
    evento("rede ok", kRedeOk);
    ASSERT_TRUE(agente_->syslog().esperar("O desligamento foi cancelado.", 10s));
    ASSERT_TRUE(esperar_log(3));
    std::this_thread::sleep_until(falha + 4s);  // past the 3 "minutes"
    EXPECT_EQ(agente_->syslog().contar("Desligando"), 0);
    EXPECT_EQ(log_ordenado(0), (std::vector<std::string>{
                                   "Desligamento abortado em 10.77.0.2.",
                                   "Falha ao abortar desligamento em 10.200.0.1: Timeout.",
                                   "Falha ao abortar desligamento em 127.0.0.2: comando recusado.",
                               }));
}

TEST_F(ClientShutdown, OptionNSendsNothing) {
    iniciar("[habilitar_deslig]\noption = N\n");
    evento("rede falha", kFalhaRede);
    evento("bateria baixa", kBateriaBaixa);
    evento("bateria ok", kBateriaOk);
    evento("rede ok", kRedeOk);
    std::this_thread::sleep_for(4s);  // longer than a silent client's time-out
    EXPECT_EQ(agente_->syslog().contar("Desligando"), 0);
    EXPECT_EQ(agente_->syslog().contar("cancelado"), 0);
    EXPECT_TRUE(recusa_.pedidos().empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(ClientShutdown, AScriptClientRunsItsScript) {
    const std::string marca = agente_->dir() + "/script-rodou";
    iniciar("[timeout]\ndesligamento = 1\n", "#!/bin/sh\r\necho ok > " + marca + "\r\n");
    evento("rede falha", kFalhaRede);
    evento("bateria baixa", kBateriaBaixa);
    // The shell creates the file before it writes the line: wait for both.
    ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::file_exists(marca) && !qeltest::read_file(marca).empty(); },
                                  15s))
        << agente_->err();
    EXPECT_EQ(qeltest::read_file(marca), "ok\n");
    ASSERT_TRUE(esperar_log(3));
    EXPECT_EQ(log_ordenado(0)[0], "Comando executado em 10.77.0.2 por bateria baixa.");
    EXPECT_TRUE(agente_->gravacoes().empty()) << "a script client does not halt";
}

} // namespace

namespace {

// The set-up most users start with: one computer, the server and its agent
// side by side, and the client a fresh database registers ("localhost", by
// name). The agent obeys "localhost" and runs in its sandbox in the test's
// own network namespace.
class UmComputador : public ::testing::Test {
protected:
    UmComputador() {
        qeltest::OpcoesAgente opcoes;
        opcoes.servidores = "localhost";
        agente_ = std::make_unique<qeltest::Agente>(opcoes);
        EXPECT_TRUE(agente_->iniciar()) << agente_->err();
    }

    void iniciar(const std::string& config, const std::map<std::string, std::string>& env = {}) {
        rig_.start_simulator();
        rig_.start_server(config, env);
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        ASSERT_TRUE(rig_.wait_event(0)) << rig_.server_err();
        ASSERT_EQ(rig_.count("SELECT COUNT(*) FROM cliente"), 1);
        ASSERT_EQ(rig_.count("SELECT COUNT(*) FROM cliente WHERE ip = 'localhost' AND acao_cliente = 0"), 1)
            << "the client a fresh database registers";
    }

    void evento(const std::string& comando, int tipo) {
        rig_.send(comando);
        ASSERT_TRUE(rig_.wait_event(tipo)) << comando << "\n" << rig_.server_err() << rig_.simulator_err();
    }

    std::vector<std::string> log() const { return linhas_do_log(rig_); }

    std::unique_ptr<qeltest::Agente> agente_;
    qeltest::UpsRig rig_;
};

TEST_F(UmComputador, TheSeededClientIsOrderedOnLowBatteryAndCancelledWhenTheMainsReturn) {
    iniciar("[timeout]\ndesligamento = 6\n");
    evento("rede falha", kFalhaRede);
    evento("bateria baixa", kBateriaBaixa);
    ASSERT_TRUE(agente_->syslog().esperar("Desligando o computador em 6 segundos.", 10s)) << rig_.server_err();
    const auto devido = std::chrono::steady_clock::now() + 6s;
    evento("rede ok", kRedeOk);
    ASSERT_TRUE(agente_->syslog().esperar("O desligamento foi cancelado.", 10s));
    ASSERT_TRUE(qeltest::wait_for([&] { return log().size() >= 2; }, 10s)) << ::testing::PrintToString(log());
    EXPECT_EQ(log(), (std::vector<std::string>{"Comando executado em localhost por bateria baixa.",
                                               "Desligamento abortado em localhost."}));
    std::this_thread::sleep_until(devido + 1s);
    EXPECT_TRUE(agente_->gravacoes().empty());
}

// Mode "rede": a low battery during the mains-failure time orders at once,
// and the end of that time does not order again (which would put the halt
// off by the whole delay).
TEST_F(UmComputador, ModeRedeLowBatteryDuringTheFailureTimeOrdersOnceAtOnce) {
    // One minute of "timeout.falha-rede" lasts one second here.
    iniciar("[timeout]\nfalha-rede = 3\ndesligamento = 30\n[habilitar_deslig]\nmode = rede\n",
            {{"QELUPS_TESTE_MINUTO_MS", "1000"}});
    const auto falha = std::chrono::steady_clock::now();
    evento("rede falha", kFalhaRede);
    evento("bateria baixa", kBateriaBaixa);
    ASSERT_TRUE(agente_->syslog().esperar("Desligando o computador em 30 segundos.", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - falha, 3s) << "before the failure time is over";
    std::this_thread::sleep_until(falha + 5s);
    EXPECT_EQ(agente_->syslog().contar("Desligando o computador em"), 1);
    EXPECT_EQ(log(), std::vector<std::string>{"Comando executado em localhost por bateria baixa."});
    evento("rede ok", kRedeOk);
    ASSERT_TRUE(agente_->syslog().esperar("O desligamento foi cancelado.", 10s));
    EXPECT_TRUE(agente_->gravacoes().empty());
}

} // namespace
