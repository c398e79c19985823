// The client registry on its own: which events send which requests to the
// registered clients, the network-failure timer, and a fan-out where silent
// clients hold up nobody. Stand-in agents answer on loopback addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "clientes_fixture.hpp"
#include "qel/computadores/client_list.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/config/config.hpp"
#include "support/agente.hpp"
#include "support/agente_falso.hpp"
#include "support/process.hpp"
#include "support/rede.hpp"
#include "torvi/contagem_envios.hpp"
#include "torvi/thread_pool.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::UPS::Types::TipoEvento;
namespace T = QEL::UPS::Types;

class ClientListTest : public ::testing::Test {
protected:
    ClientListTest() : config_(dir_.file("qelupsserver.cfg")) {
        // One minute of "timeout.falha-rede" lasts 100 ms here.
        ::setenv("QELUPS_TESTE_MINUTO_MS", "100", 1);
    }
    ~ClientListTest() override { ::unsetenv("QELUPS_TESTE_MINUTO_MS"); }

    QEL::ClientList& lista() {
        if (!lista_) lista_ = std::make_unique<QEL::ClientList>(pool_, banco_.mapper(), config_);
        return *lista_;
    }
    void evento(TipoEvento tipo) { lista().notificar_evento(equipamento_, tipo); }

    // The URIs a stand-in received, in order.
    static std::vector<std::string> uris(const qeltest::AgenteFalso& agente) {
        std::vector<std::string> out;
        for (const auto& p : agente.pedidos()) out.push_back(p.uri);
        return out;
    }

    qeltest::TempDir dir_;
    qeltest::BancoClientes banco_;
    QEL::Server::Config config_;
    Torvi::ThreadPool pool_{8};
    QEL::DB::Model::Equipamento equipamento_;
    std::unique_ptr<QEL::ClientList> lista_;
};

TEST_F(ClientListTest, ModeBateriaAsksOnLowBatteryAndCancelsOnReturn) {
    qeltest::AgenteFalso a("127.0.0.2"), b("127.0.0.3");
    banco_.registrar("127.0.0.2");
    banco_.registrar("127.0.0.3");
    ASSERT_EQ(config_.habilitar_deslig_mode_, "bateria");

    struct Passo {
        const char* legenda;
        TipoEvento tipo;
        std::vector<std::string> uris;  // what each stand-in has received afterwards
    };
    const std::string desligar = "/desligar?timeout=60";
    const Passo passos[] = {
        {"mains failure alone sends nothing", T::FALHA_REDE, {}},
        {"other events send nothing", T::POTENCIA_EXCESSIVA, {}},
        {"low battery", T::BATERIA_BAIXA, {desligar}},
        {"battery back", T::BATERIA_OK, {desligar, "/naoDesligar"}},
        {"mains back", T::REDE_OK, {desligar, "/naoDesligar", "/naoDesligar"}},
    };
    for (const Passo& p : passos) {
        evento(p.tipo);
        ASSERT_TRUE(a.esperar(p.uris.size()) && b.esperar(p.uris.size())) << p.legenda;
        std::this_thread::sleep_for(300ms);  // and nothing more arrives
        EXPECT_EQ(uris(a), p.uris) << p.legenda;
        EXPECT_EQ(uris(b), p.uris) << p.legenda;
    }
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() == 6; }));
    auto log = banco_.log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Comando executado em 127.0.0.2 por bateria baixa.",
                       "Comando executado em 127.0.0.3 por bateria baixa.",
                       "Desligamento abortado em 127.0.0.2.",
                       "Desligamento abortado em 127.0.0.2.",
                       "Desligamento abortado em 127.0.0.3.",
                       "Desligamento abortado em 127.0.0.3.",
                   }));
}

TEST_F(ClientListTest, ModeRedeAsksWhenTheFailureLastsTheConfiguredMinutes) {
    config_.habilitar_deslig_mode_ = "rede";
    config_.timeout_falha_rede_ = 3;  // 300 ms here
    config_.timeout_desligamento_ = 45;
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");

    const auto inicio = std::chrono::steady_clock::now();
    evento(T::FALHA_REDE);
    ASSERT_TRUE(a.esperar(1, 5s));
    EXPECT_GE(a.pedidos()[0].quando - inicio, 300ms);
    EXPECT_EQ(uris(a), std::vector<std::string>{"/desligar?timeout=45"});
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() == 1; }));
    EXPECT_EQ(banco_.log()[0], "Comando executado em 127.0.0.2 por tempo em falha de rede.");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(a.pedidos().size(), 1u) << "the timer fires once";
}

TEST_F(ClientListTest, ModeRedeASecondFailureMovesTheExpiry) {
    config_.habilitar_deslig_mode_ = "rede";
    // 1 s here: the second failure must come before the first expiry
    // even when a busy machine holds this thread back for a while.
    config_.timeout_falha_rede_ = 10;
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");
    evento(T::FALHA_REDE);
    std::this_thread::sleep_for(250ms);
    const auto segundo = std::chrono::steady_clock::now();
    evento(T::FALHA_REDE);
    ASSERT_TRUE(a.esperar(1, 5s));
    EXPECT_GE(a.pedidos()[0].quando - segundo, 1000ms);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(uris(a), std::vector<std::string>{"/desligar?timeout=60"}) << "one set of requests";
}

TEST_F(ClientListTest, ModeRedeMainsBackBeforeTheExpiryOnlyCancels) {
    config_.habilitar_deslig_mode_ = "rede";
    config_.timeout_falha_rede_ = 20;  // 2 s here
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");
    // The mains come back at once: long before the expiry, however busy
    // the machine.
    const auto falha = std::chrono::steady_clock::now();
    evento(T::FALHA_REDE);
    evento(T::REDE_OK);
    const auto volta = std::chrono::steady_clock::now();
    ASSERT_LT(volta - falha, 2s) << "the mains came back after the expiry: nothing to tell";
    ASSERT_TRUE(a.esperar(1));
    // Past the expiry the cancelled timer has not asked.
    std::this_thread::sleep_until(falha + 2500ms);
    EXPECT_EQ(uris(a), std::vector<std::string>{"/naoDesligar"});
    // Low battery still asks, whatever the mode.
    evento(T::BATERIA_BAIXA);
    ASSERT_TRUE(a.esperar(2));
    EXPECT_EQ(uris(a).back(), "/desligar?timeout=60");
}

TEST_F(ClientListTest, ModeRedeWithZeroMinutesAsksAtOnce) {
    config_.habilitar_deslig_mode_ = "rede";
    config_.timeout_falha_rede_ = 0;
    ::setenv("QELUPS_TESTE_MINUTO_MS", "60000", 1);  // a real minute would not matter
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");
    evento(T::FALHA_REDE);
    ASSERT_TRUE(a.esperar(1, 3s));
    EXPECT_EQ(uris(a), std::vector<std::string>{"/desligar?timeout=60"});
}

TEST_F(ClientListTest, ModeRedeLowBatteryDuringTheFailureTimeAsksOnceAtOnce) {
    config_.habilitar_deslig_mode_ = "rede";
    config_.timeout_falha_rede_ = 4;  // 400 ms here
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");
    evento(T::FALHA_REDE);
    const auto baixa = std::chrono::steady_clock::now();
    evento(T::BATERIA_BAIXA);
    ASSERT_TRUE(a.esperar(1, 5s));
    EXPECT_LT(a.pedidos()[0].quando - baixa, 300ms) << "not held until the failure time is over";
    std::this_thread::sleep_for(900ms);  // past the failure time
    EXPECT_EQ(uris(a), std::vector<std::string>{"/desligar?timeout=60"})
        << "the failure time does not ask again: the halt would be put off";
    EXPECT_EQ(banco_.log(), std::vector<std::string>{"Comando executado em 127.0.0.2 por bateria baixa."});
}

// The requests to one client wait for each other: a cancel goes out only
// when the shutdown before it has its answer, so an agent never sees them
// the other way round, however slowly it answers.
TEST_F(ClientListTest, ACancelNeverOvertakesTheShutdownBeforeIt) {
    qeltest::AgenteFalso lento("127.0.0.2"), outro("127.0.0.3");
    lento.demorar(800ms);
    banco_.registrar("127.0.0.2");
    banco_.registrar("127.0.0.3");
    evento(T::BATERIA_BAIXA);
    evento(T::BATERIA_OK);
    ASSERT_TRUE(lento.esperar(2, 10s));
    const auto p = lento.pedidos();
    EXPECT_EQ(uris(lento), (std::vector<std::string>{"/desligar?timeout=60", "/naoDesligar"}));
    EXPECT_GE(p[1].quando, p[0].respondido) << "the cancel arrived while the shutdown was still being answered";
    // Another client is not held up by the slow one.
    ASSERT_TRUE(outro.esperar(2, 5s));
    EXPECT_LT(outro.pedidos()[1].quando, p[0].respondido);
}

TEST_F(ClientListTest, ACancelDropsTheShutdownsStillWaitingTheirTurn) {
    qeltest::AgenteFalso lento("127.0.0.2");
    lento.demorar(500ms);
    banco_.registrar("127.0.0.2");
    // The battery flaps while the first shutdown is being answered: the
    // second shutdown is cancelled before it could be sent.
    for (TipoEvento t : {T::BATERIA_BAIXA, T::BATERIA_OK, T::BATERIA_BAIXA, T::BATERIA_OK}) evento(t);
    ASSERT_TRUE(lento.esperar(3, 10s));
    std::this_thread::sleep_for(1200ms);  // and nothing more arrives
    EXPECT_EQ(uris(lento), (std::vector<std::string>{"/desligar?timeout=60", "/naoDesligar", "/naoDesligar"}));
    const auto p = lento.pedidos();
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i].quando, p[i - 1].respondido) << i;
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() == 4; })) << ::testing::PrintToString(banco_.log());
    auto log = banco_.log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Comando executado em 127.0.0.2 por bateria baixa.",
                       "Comando nao enviado a 127.0.0.2 por bateria baixa: cancelado antes do envio.",
                       "Desligamento abortado em 127.0.0.2.",
                       "Desligamento abortado em 127.0.0.2.",
                   }));
    EXPECT_EQ(lista().envios().retrato().enviados, 3u) << "the dropped one was never sent";
}

// The real agent (in its sandbox, on another host) with a short delay: the
// battery flaps many times and ends back; the halt never runs.
TEST_F(ClientListTest, FlappingBatteryEndingBackNeverHaltsTheRealAgent) {
    qeltest::Segmento segmento("br0", "10.77.0.1/24");
    qeltest::Hospedeiro host;
    segmento.ligar(host, "eth0", "10.77.0.2/24");
    qeltest::OpcoesAgente opcoes;
    opcoes.servidores = "10.77.0.1";
    opcoes.netns = host.ns();
    qeltest::Agente agente(opcoes);
    ASSERT_TRUE(agente.iniciar()) << agente.err();
    config_.timeout_desligamento_ = 1;
    banco_.registrar("10.77.0.2");
    constexpr int vezes = 15;
    for (int i = 0; i < vezes; ++i) {
        evento(T::BATERIA_BAIXA);
        evento(T::BATERIA_OK);
    }
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() == 2 * vezes; }, 30s))
        << ::testing::PrintToString(banco_.log());
    std::this_thread::sleep_for(2500ms);  // past the 1 s delay of the last shutdown
    EXPECT_TRUE(agente.gravacoes().empty()) << "a cancel was overtaken by its shutdown";
    const auto log = banco_.log();
    EXPECT_EQ(log.back(), "Desligamento abortado em 10.77.0.2.");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Falha", 0) == 0; }), 0)
        << ::testing::PrintToString(log);
}

TEST_F(ClientListTest, OptionOtherThanYSendsNothing) {
    config_.habilitar_deslig_option_ = "N";
    qeltest::AgenteFalso a("127.0.0.2");
    banco_.registrar("127.0.0.2");
    for (TipoEvento t : {T::BATERIA_BAIXA, T::BATERIA_OK, T::FALHA_REDE, T::REDE_OK}) evento(t);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(a.pedidos().empty());
    EXPECT_TRUE(banco_.log().empty());
}

TEST_F(ClientListTest, NoRegisteredClientsNothingHappens) {
    qeltest::AgenteFalso a("127.0.0.2");
    for (TipoEvento t : {T::BATERIA_BAIXA, T::BATERIA_OK, T::FALHA_REDE, T::REDE_OK}) evento(t);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(a.pedidos().empty());
    EXPECT_TRUE(banco_.log().empty());
}

TEST_F(ClientListTest, SilentClientsHoldUpNoReachableOne) {
    // More silent clients than the pool has workers, registered first: the
    // reachable ones must still have their requests before any silent one
    // has timed out.
    qeltest::rota_muda("10.200.0.0/24");
    for (int i = 1; i <= 12; ++i) banco_.registrar("10.200.0." + std::to_string(i));
    qeltest::AgenteFalso a("127.0.0.2"), b("127.0.0.3");
    banco_.registrar("127.0.0.2");
    banco_.registrar("127.0.0.3");
    evento(T::BATERIA_BAIXA);
    ASSERT_TRUE(a.esperar(1, 10s) && b.esperar(1, 10s));
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() >= 2; }));
    const auto primeiros = banco_.log();
    for (const auto& linha : primeiros) EXPECT_EQ(linha.find("Timeout"), std::string::npos) << linha;
    ASSERT_TRUE(qeltest::wait_for([&] { return banco_.log().size() == 14; }, 15s));
    const auto log = banco_.log();
    for (int i = 2; i < 14; ++i)
        EXPECT_EQ(log[i].rfind("Falha ao executar comando em 10.200.0.", 0), 0u) << log[i];
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("por bateria baixa: Timeout.") != std::string::npos; }),
              12);
}

} // namespace
