// The client jobs against stand-in agents on loopback addresses: what each
// sends, the result texts, and the log records.
#include <gtest/gtest.h>

#include <chrono>

#include "clientes_fixture.hpp"
#include "qel/computadores/client_jobs.hpp"
#include "qel/db/mapper/exception.hpp"
#include "support/agente.hpp"
#include "support/agente_falso.hpp"
#include "support/rede.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::ClientCheckJob;
using QEL::ClientExecutionAbortJob;
using QEL::ClientExecutionJob;

// What an agent that does not list this server (the test, at 127.0.0.1 as
// seen from loopback) makes every request report.
const std::string kNaoAutorizado =
    "o agente recusou este servidor (403): inclua 127.0.0.1 em [servidor] enderecos do qelupsclient.cfg do "
    "agente e reinicie o qelupsclient.";

// Each case uses its own loopback address, so each AgenteFalso listens apart and a request can be
// tied to a single case.
TEST(ClientCheckJob, OnlyA200WithFirstWordPongCounts) {
    struct Caso {
        const char* legenda;
        const char* endereco;
        int status;
        std::string corpo;
        bool sucesso;
        std::string texto;
    };
    // The body's first word must be exactly Pong!, either alone or followed by a blank. Case
    // matters, and Pong!! fails. A 403 gets the kNaoAutorizado hint, while any other non-200
    // status is quoted with its reason phrase.
    const Caso casos[] = {
        {"exact", "127.0.0.2", 200, "Pong!", true, "Comunicacao com 127.0.0.2 bem sucedida."},
        {"more words after a blank", "127.0.0.3", 200, "Pong! e mais", true,
         "Comunicacao com 127.0.0.3 bem sucedida."},
        {"a status other than 200 is no answer", "127.0.0.4", 404, "Pong!", false,
         "Falha na comunicacao com 127.0.0.4: o agente respondeu 404 Not Found."},
        {"refused: this server is not listed", "127.0.0.8", 403, "Acesso negado", false,
         "Falha na comunicacao com 127.0.0.8: " + kNaoAutorizado},
        {"other letter case", "127.0.0.5", 200, "pong!", false,
         "Falha na comunicacao com 127.0.0.5: Resposta invalida."},
        {"empty", "127.0.0.6", 200, "", false, "Falha na comunicacao com 127.0.0.6: Resposta invalida."},
        {"glued to more text", "127.0.0.7", 200, "Pong!!", false,
         "Falha na comunicacao com 127.0.0.7: Resposta invalida."},
    };
    for (const Caso& c : casos) {
        // The agent lives only for one iteration, so its listener is gone before the next case
        // starts.
        qeltest::AgenteFalso agente(c.endereco, c.status, c.corpo);
        ClientCheckJob job(c.endereco);
        job.run();
        EXPECT_EQ(job.success(), c.sucesso) << c.legenda;
        EXPECT_EQ(job.result(), c.texto) << c.legenda;
        // Each job sends exactly one GET /ping, even when the answer is wrong, so a failure is
        // never retried.
        ASSERT_EQ(agente.pedidos().size(), 1u) << c.legenda;
        EXPECT_EQ(agente.pedidos()[0].metodo, "GET");
        EXPECT_EQ(agente.pedidos()[0].uri, "/ping");
    }
}

TEST(ClientCheckJob, NetworkFailuresBecomeTheText) {
    qeltest::rota_muda("10.200.0.0/24");
    struct Caso {
        const char* legenda;
        const char* endereco;
        std::string texto;
    };
    const Caso casos[] = {
        {"nobody listening", "127.0.0.9", "Falha na comunicacao com 127.0.0.9: Connection refused."},
        {"silent address", "10.200.0.1", "Falha na comunicacao com 10.200.0.1: Timeout."},
        {"unknown name", "nao-existe.invalid", ""},
    };
    for (const Caso& c : casos) {
        const auto inicio = std::chrono::steady_clock::now();
        ClientCheckJob job(c.endereco);
        job.run();
        const auto duracao = std::chrono::steady_clock::now() - inicio;
        EXPECT_FALSE(job.success()) << c.legenda;
        // An empty expected text marks the unknown-name case: only the prefix is checked, and the
        // wording after it is left open.
        if (!c.texto.empty()) {
            EXPECT_EQ(job.result(), c.texto) << c.legenda;
        } else {
            EXPECT_EQ(job.result().rfind("Falha na comunicacao com nao-existe.invalid: ", 0), 0u) << job.result();
        }
        // Every failure must end within 6 s. The silent address must also take at least 2.9 s,
        // which shows the job waits out its limit instead of giving up early.
        EXPECT_LT(duracao, 6s) << c.legenda << ": bounded by the 3 s limit";
        if (std::string(c.endereco) == "10.200.0.1") {
            EXPECT_GE(duracao, 2900ms) << "waits the whole 3 s";
        }
    }
}

TEST(ClientCheckJob, TheRealAgentRefusingThisServerIsToldApartFromABadAnswer) {
    qeltest::OpcoesAgente opcoes;
    opcoes.servidores = "192.0.2.10";
    qeltest::Agente agente(opcoes);
    ASSERT_TRUE(agente.iniciar()) << agente.err();
    ClientCheckJob job("127.0.0.1");
    job.run();
    EXPECT_FALSE(job.success());
    EXPECT_EQ(job.result(), "Falha na comunicacao com 127.0.0.1: " + kNaoAutorizado);
}

// Each test gets a fresh BancoClientes with the seeded client removed, so log() holds only the
// rows of that test's jobs.
class ClientExecutionJobTest : public ::testing::Test {
protected:
    qeltest::BancoClientes banco_;
};

TEST_F(ClientExecutionJobTest, ShutdownRequestsAndTheirLogRows) {
    struct Caso {
        const char* legenda;
        const char* endereco;
        int status;
        const char* motivo;
        int atraso;
        std::string uri;
        std::string texto;
    };
    // The delay goes into the query string unchanged, negative values included, and a shutdown is
    // always a GET with an empty body. Both 404 and 500 read as comando recusado, and 403 reads as
    // the kNaoAutorizado hint.
    const Caso casos[] = {
        {"accepted", "127.0.0.2", 200, "comando manual", 60, "/desligar?timeout=60",
         "Comando executado em 127.0.0.2 por comando manual."},
        {"refused with 404", "127.0.0.3", 404, "bateria baixa", 0, "/desligar?timeout=0",
         "Falha ao executar comando em 127.0.0.3 por bateria baixa: comando recusado."},
        {"negative delay", "127.0.0.4", 200, "tempo em falha de rede", -5, "/desligar?timeout=-5",
         "Comando executado em 127.0.0.4 por tempo em falha de rede."},
        {"server error", "127.0.0.5", 500, "bateria baixa", 60, "/desligar?timeout=60",
         "Falha ao executar comando em 127.0.0.5 por bateria baixa: comando recusado."},
        {"this server not listed", "127.0.0.6", 403, "bateria baixa", 60, "/desligar?timeout=60",
         "Falha ao executar comando em 127.0.0.6 por bateria baixa: " + kNaoAutorizado},
    };
    std::vector<std::string> esperado;
    for (const Caso& c : casos) {
        qeltest::AgenteFalso agente(c.endereco, c.status);
        ClientExecutionJob job(banco_.mapper(), banco_.registrar(c.endereco), c.motivo, "Y", c.atraso);
        job.run();
        EXPECT_EQ(job.result(), c.texto) << c.legenda;
        ASSERT_EQ(agente.pedidos().size(), 1u) << c.legenda;
        EXPECT_EQ(agente.pedidos()[0].metodo, "GET") << c.legenda;
        EXPECT_EQ(agente.pedidos()[0].uri, c.uri) << c.legenda;
        EXPECT_EQ(agente.pedidos()[0].corpo, "") << c.legenda;
        esperado.push_back(c.texto);
    }
    // Each job writes one log row whose message equals its result text, for success and failure
    // alike, in run order.
    EXPECT_EQ(banco_.log(), esperado);
    EXPECT_EQ(banco_.ultimo_instante().size(), 15u) << banco_.ultimo_instante();
}

TEST_F(ClientExecutionJobTest, AScriptClientGetsItsScriptWithItsLength) {
    // The script mixes CRLF and LF line ends and holds a non-ASCII byte. The body must arrive
    // exactly as stored, with Content-Length equal to its byte count.
    const std::string conteudo = "#!/bin/sh\r\necho 'ol\xe1'\r\nsync\n";
    const auto script = banco_.script("parar", conteudo);
    qeltest::AgenteFalso agente("127.0.0.2");
    // acao 1 makes the client a script client, which turns the request into a POST to /executar
    // with the script as its body.
    ClientExecutionJob job(banco_.mapper(), banco_.registrar("127.0.0.2", 1, &script), "bateria baixa", "Y", 30);
    job.run();
    EXPECT_EQ(job.result(), "Comando executado em 127.0.0.2 por bateria baixa.");
    ASSERT_EQ(agente.pedidos().size(), 1u);
    const auto p = agente.pedidos()[0];
    EXPECT_EQ(p.metodo, "POST");
    EXPECT_EQ(p.uri, "/executar?timeout=30");
    EXPECT_EQ(p.content_length, std::to_string(conteudo.size()));
    EXPECT_EQ(p.corpo, conteudo);
}

TEST_F(ClientExecutionJobTest, AScriptClientWithoutScriptSendsNothingAndLogsNothing) {
    qeltest::AgenteFalso agente("127.0.0.2");
    ClientExecutionJob job(banco_.mapper(), banco_.registrar("127.0.0.2", 1), "bateria baixa", "Y", 30);
    // The client has acao 1 but no script_id, so loading its script throws from the mapper inside
    // run() and the job lets the exception through.
    try {
        job.run();
        ADD_FAILURE() << "expected the missing script to end the job";
    } catch (const QEL::DB::Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot load object; foreign key is null");
    }
    // The script is loaded before any connection is made, so the agent sees no request and no log
    // row is written.
    EXPECT_TRUE(agente.pedidos().empty()) << "no request whose body never comes";
    EXPECT_TRUE(banco_.log().empty());
}

TEST_F(ClientExecutionJobTest, AnEmptyScriptIsNotSentAndTheLogSaysSo) {
    qeltest::AgenteFalso agente("127.0.0.2");
    // A script that is empty or made only of whitespace counts as empty: nothing is sent and
    // sucesso() is false. Each attempt still logs its failure, which gives two rows.
    for (const char* conteudo : {"", " \r\n\t\n"}) {
        const auto script = banco_.script("vazio", conteudo);
        ClientExecutionJob job(banco_.mapper(), banco_.registrar("127.0.0.2", 1, &script), "bateria baixa", "Y", 30);
        job.run();
        EXPECT_FALSE(job.sucesso());
        EXPECT_EQ(job.result(),
                  "Falha ao executar comando em 127.0.0.2 por bateria baixa: o script 'vazio' esta vazio; nada foi "
                  "enviado.");
    }
    // The pause leaves time for any stray request to reach the agent before the check that there
    // was none.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(agente.pedidos().empty());
    EXPECT_EQ(banco_.log().size(), 2u);
}

TEST_F(ClientExecutionJobTest, DisabledJobsContactNobody) {
    qeltest::AgenteFalso agente("127.0.0.2");
    // Only the exact option Y enables a job; lower-case y, a blank and the empty string all
    // disable it. A disabled shutdown yields a fixed text and a disabled cancel an empty one, and
    // neither contacts the agent or logs.
    for (const char* opcao : {"N", " ", "y", ""}) {
        ClientExecutionJob job(banco_.mapper(), banco_.registrar("127.0.0.2"), "bateria baixa", opcao, 60);
        job.run();
        EXPECT_EQ(job.result(), "Comando de desligamento n\xe3o executado ( Desabilitado )") << "'" << opcao << "'";
        ClientExecutionAbortJob abort(banco_.mapper(), banco_.registrar("127.0.0.2"), opcao);
        abort.run();
        EXPECT_EQ(abort.result(), "") << "'" << opcao << "'";
    }
    // The jobs run to their end in run(), and the stand-in records a request
    // before it answers: one sent would be here already.
    EXPECT_TRUE(agente.pedidos().empty());
    EXPECT_TRUE(banco_.log().empty());
}

TEST_F(ClientExecutionJobTest, CancelRequestsAndTheirLogRows) {
    qeltest::AgenteFalso aceita("127.0.0.2", 200);
    qeltest::AgenteFalso recusa("127.0.0.3", 404);
    qeltest::AgenteFalso em_execucao("127.0.0.4", 409, "Uma acao ja esta em execucao.\n");
    qeltest::AgenteFalso nao_autoriza("127.0.0.5", 403, "Acesso negado\n");
    // A 409 has its body quoted inside the refusal without the trailing newline, while a plain 404
    // gets the bare comando recusado.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"127.0.0.2", "Desligamento abortado em 127.0.0.2."},
        {"127.0.0.3", "Falha ao abortar desligamento em 127.0.0.3: comando recusado."},
        {"127.0.0.9", "Falha ao abortar desligamento em 127.0.0.9: Connection refused."},
        {"127.0.0.4",
         "Falha ao abortar desligamento em 127.0.0.4: comando recusado (409: Uma acao ja esta em execucao.)."},
        {"127.0.0.5", "Falha ao abortar desligamento em 127.0.0.5: " + kNaoAutorizado},
    };
    std::vector<std::string> esperado;
    for (const auto& [ip, texto] : casos) {
        ClientExecutionAbortJob job(banco_.mapper(), banco_.registrar(ip), "Y");
        job.run();
        EXPECT_EQ(job.result(), texto);
        esperado.push_back(texto);
    }
    ASSERT_EQ(aceita.pedidos().size(), 1u);
    // A cancel is sent to /naoDesligar.
    EXPECT_EQ(aceita.pedidos()[0].uri, "/naoDesligar");
    EXPECT_EQ(recusa.pedidos().size(), 1u);
    // Connection failures are logged too, so all five results appear in order.
    EXPECT_EQ(banco_.log(), esperado);
}

TEST_F(ClientExecutionJobTest, AConnectionOpenedAheadIsUsedAsGiven) {
    qeltest::AgenteFalso agente("127.0.0.2");
    ClientExecutionJob falhou(banco_.mapper(), banco_.registrar("127.0.0.2"), "bateria baixa", "Y", 60);
    // usar_conexao hands the job a connection attempt made earlier. Given a failed one, the job
    // reports its reason and makes no connection of its own.
    falhou.usar_conexao(QEL::ConexaoCliente::falha("Timeout"));
    falhou.run();
    EXPECT_EQ(falhou.result(), "Falha ao executar comando em 127.0.0.2 por bateria baixa: Timeout.");
    EXPECT_TRUE(agente.pedidos().empty()) << "a failed attempt is not retried";

    ClientExecutionJob aberto(banco_.mapper(), banco_.registrar("127.0.0.2"), "bateria baixa", "Y", 60);
    // Given a connection opened by conectar_agora on the client port, the job sends its request
    // over it, and the agent sees exactly one request.
    aberto.usar_conexao(QEL::ConectorClientes::conectar_agora("127.0.0.2", QEL::porta_cliente, 3s));
    aberto.run();
    EXPECT_EQ(aberto.result(), "Comando executado em 127.0.0.2 por bateria baixa.");
    EXPECT_EQ(agente.pedidos().size(), 1u);
}

} // namespace

namespace {

// What /metrics reports: each request that contacted its client counts once,
// as sent (200) or failed (refused, or nobody there); a disabled job and a
// script client without a script count nothing.
TEST_F(ClientExecutionJobTest, EachContactedRequestIsCountedOnceByOutcome) {
    qeltest::AgenteFalso aceita("127.0.0.2", 200);
    qeltest::AgenteFalso recusa("127.0.0.3", 404);
    auto contagem = std::make_shared<Torvi::ContagemEnvios>();
    const struct {
        const char* ip;
        const char* opcao;
        bool cancelar;
    } casos[] = {
        {"127.0.0.2", "Y", false}, {"127.0.0.2", "Y", true}, {"127.0.0.3", "Y", false},
        {"127.0.0.3", "Y", true},  {"127.0.0.9", "Y", false}, {"127.0.0.2", "N", false},
        {"127.0.0.2", "N", true},
    };
    for (const auto& c : casos) {
        if (c.cancelar) {
            ClientExecutionAbortJob job(banco_.mapper(), banco_.registrar(c.ip), c.opcao);
            // Every job shares the same counter through contar_em, so the totals below sum all of
            // them.
            job.contar_em(contagem);
            job.run();
        } else {
            ClientExecutionJob job(banco_.mapper(), banco_.registrar(c.ip), "bateria baixa", c.opcao, 60);
            job.contar_em(contagem);
            job.run();
        }
    }
    ClientExecutionJob sem_script(banco_.mapper(), banco_.registrar("127.0.0.2", 1), "bateria baixa", "Y", 30);
    sem_script.contar_em(contagem);
    // The missing script throws before any contact, so this job leaves both counts unchanged.
    EXPECT_THROW(sem_script.run(), QEL::DB::Exception);
    EXPECT_EQ(contagem->retrato().enviados, 2u);
    EXPECT_EQ(contagem->retrato().falhas, 3u);
}

} // namespace
