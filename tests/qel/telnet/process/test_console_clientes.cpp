// "cliente" against a real agent on another host of a bridged segment (its
// halt command a recorder, as always in tests), driven from the console of
// the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console.hpp"
#include "support/agente.hpp"
#include "support/process.hpp"
#include "support/rede.hpp"
#include "support/ups_rig.hpp"

namespace {

using namespace std::chrono_literals;
using consoletest::entrar;
using consoletest::executar;

class ConsoleClientes : public ::testing::Test {
protected:
    ConsoleClientes() : segmento_("br0", "10.77.0.1/24") {
        segmento_.ligar(host_, "eth0", "10.77.0.2/24");
        qeltest::OpcoesAgente opcoes;
        opcoes.servidores = "10.77.0.1";
        opcoes.netns = host_.ns();
        agente_ = std::make_unique<qeltest::Agente>(opcoes);
        EXPECT_TRUE(agente_->iniciar()) << agente_->err();
        rig_.start_simulator();
        rig_.start_server();
        EXPECT_TRUE(consoletest::esperar_console()) << rig_.server_err();
        rig_.sql("DELETE FROM cliente");  // the one a new database comes with
        c_ = entrar();
        EXPECT_TRUE(c_) << rig_.server_err();
    }
    // Returns a marker instead of dereferencing a failed login, so each comparison fails plainly.
    std::string cmd(const std::string& linha) { return c_ ? executar(*c_, linha) : "<sem console>"; }

    qeltest::Segmento segmento_;
    qeltest::Hospedeiro host_;
    std::unique_ptr<qeltest::Agente> agente_;
    qeltest::UpsRig rig_;
    std::unique_ptr<qeltest::ConexaoTelnet> c_;
};

TEST_F(ConsoleClientes, AddTestListAndRemove) {
    // The list is empty because the constructor deleted the client that a new database contains.
    EXPECT_EQ(cmd("cliente -l"), "");
    EXPECT_EQ(cmd("cliente --testar 10.77.0.2"), "Comunicacao com 10.77.0.2 bem sucedida.\n");
    const std::string recusa = cmd("cliente -t 127.0.0.3");
    // rfind with position 0 only matches at the start, so this is a prefix check; the failure
    // detail after it varies.
    EXPECT_EQ(recusa.rfind("Falha na comunicacao com 127.0.0.3: ", 0), 0u) << recusa;

    // Nothing is added for an address that does not answer, nor with an
    // unknown script.
    EXPECT_EQ(cmd("cliente --adicionar 127.0.0.3"), recusa);
    EXPECT_EQ(cmd("cliente -a 10.77.0.2 -s nada"), "Script nao encontrado: nada\n");
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM cliente"), 0);

    EXPECT_EQ(cmd("cliente -a 10.77.0.2"), "Cliente 10.77.0.2 adicionado.\n");
    // A plain add stores action 0 and no port, which the list later shows as desligar.
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM cliente WHERE ip = '10.77.0.2' AND acao_cliente = 0 AND porta IS NULL"),
              1);
    rig_.sql("INSERT INTO script (nome, conteudo) VALUES ('parar', 'echo ok')");
    EXPECT_EQ(cmd("cliente -a 10.77.0.2 -s parar"), "Cliente 10.77.0.2 adicionado.\n");
    // The same address has two rows, one per action, listed in insertion order.
    EXPECT_EQ(cmd("cliente --listar"), "10.77.0.2: desligar\n10.77.0.2: executar 'parar'\n");

    EXPECT_EQ(cmd("cliente -r 10.9.9.9"), "Cliente nao cadastrado.\n");
    EXPECT_EQ(cmd("cliente -r 10.77.0.2"), "Cliente 10.77.0.2 removido.\n");
    // Removing by address dropped only the shutdown row; the script row remains.
    EXPECT_EQ(cmd("cliente -l"), "10.77.0.2: executar 'parar'\n");
    // A script client whose script is gone ends the list with the error.
    rig_.sql("DELETE FROM script");
    rig_.sql("UPDATE cliente SET script_id = NULL");
    EXPECT_EQ(cmd("cliente -l"), "10.77.0.2: Cannot load object; foreign key is null\n");
    // The script option without an action prints the same text as the help for cliente.
    EXPECT_EQ(cmd("cliente -s parar"), cmd("ajuda -t cliente")) << "script alone does nothing";
}

TEST_F(ConsoleClientes, SearchFindsTheAgentUntilItIsRegistered) {
    EXPECT_EQ(cmd("cliente --procurar"), "Novos clientes encontrados:\n  10.77.0.2\n");
    EXPECT_EQ(cmd("cliente -a 10.77.0.2"), "Cliente 10.77.0.2 adicionado.\n");
    // Once the agent is registered, a search no longer reports it as new.
    EXPECT_EQ(cmd("cliente -p"), "Nenhum novo cliente encontrado.\n");
}

TEST_F(ConsoleClientes, ExecuteAsksTheAgentToHaltAtOnce) {
    EXPECT_EQ(cmd("cliente -e 10.77.0.2"), "Cliente nao cadastrado.\n");
    ASSERT_EQ(cmd("cliente -a 10.77.0.2"), "Cliente 10.77.0.2 adicionado.\n");
    EXPECT_EQ(cmd("cliente --executar 10.77.0.2"),
              "Enviando comando...\nComando executado em 10.77.0.2 por comando manual.\n");
    // The agent's halt command only records its call; one recording is awaited for up to 15 s.
    ASSERT_TRUE(agente_->esperar_gravacoes(1, 15s)) << agente_->err();
    const auto gravacoes = agente_->gravacoes();
    EXPECT_NE(gravacoes[0].find("gravador desligar"), std::string::npos) << gravacoes[0];
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM log WHERE mensagem = "
                         "'Comando executado em 10.77.0.2 por comando manual.'"),
              1);
    EXPECT_NE(cmd("log").find("|Comando executado em 10.77.0.2 por comando manual.|"), std::string::npos);
}

TEST_F(ConsoleClientes, ExecuteWhenShutdownIsDisabledContactsNobody) {
    ASSERT_EQ(cmd("cliente -a 10.77.0.2"), "Cliente 10.77.0.2 adicionado.\n");
    // The console's own connection holds the single session; the setting is
    // changed in the file and read by a new server.
    c_->enviar("sair\r\n");
    ASSERT_TRUE(c_->fechada());
    // The server must exit with status 0 before it is restarted with the setting turned off.
    ASSERT_EQ(rig_.stop_server(), 0);
    rig_.start_server("[habilitar_deslig]\noption = N\n");
    ASSERT_TRUE(consoletest::esperar_console()) << rig_.server_err();
    c_ = entrar();
    ASSERT_TRUE(c_);
    EXPECT_EQ(cmd("cliente -e 10.77.0.2"), "Enviando comando...\nComando de desligamento n\xe3o executado ( Desabilitado )\n");
    // The 1 s wait gives any stray request time to reach the agent before the absence of
    // recordings is checked.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(agente_->gravacoes().empty());
}

} // namespace
