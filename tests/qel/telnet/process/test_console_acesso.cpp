// Getting into the console of the real server (fed by the UPS simulator)
// and being put out of it: Debian's telnet as an operator uses it, and raw
// sockets where the bytes matter.
#include <gtest/gtest.h>

#include <chrono>

#include "console.hpp"
#include "support/telnet_cliente.hpp"
#include "support/ups_rig.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using consoletest::entrar;
using consoletest::executar;
using consoletest::kPorta;
using consoletest::kPrompt;
using qeltest::ConexaoTelnet;
using qeltest::TelnetReal;

// Fixture that owns the simulator and server pair. iniciar starts the simulator before the server
// and asserts that the console listens, checked through /proc so that no connection takes the
// single session. The optional config text carries INI-style sections that individual tests use to
// change logins or timeouts.
class ConsoleAcesso : public ::testing::Test {
protected:
    void iniciar(const std::string& config = "") {
        rig_.start_simulator();
        rig_.start_server(config);
        ASSERT_TRUE(consoletest::esperar_console()) << rig_.server_err();
    }
    qeltest::UpsRig rig_;
};

// Two wrong passwords bring the login prompt back each time, so the third try with the right
// password reaches the command prompt; compare with the next test, where a third failure ends the
// session.
TEST_F(ConsoleAcesso, WithTelnetTheThirdAttemptStillGetsIn) {
    iniciar();
    TelnetReal t(kPorta);
    ASSERT_TRUE(t.esperar("Monitor de no-breaks QEL\n\nUsuario: ")) << t.resto();
    for (const char* senha : {"Zq9errada", "Zq9outra"}) {
        t.digitar("admin\r");
        ASSERT_TRUE(t.esperar("Senha: ")) << t.resto();
        t.digitar(std::string(senha) + "\r");
        ASSERT_TRUE(t.esperar("Usuario/senha invalidos.\n\nUsuario: ")) << t.resto();
    }
    t.digitar("admin\r");
    ASSERT_TRUE(t.esperar("Senha: "));
    t.digitar("tulpo\r");
    const auto entrada = t.esperar("\n> ");
    ASSERT_TRUE(entrada) << t.resto();
    EXPECT_NE(entrada->find("Uso: <comando> [opcoes]\n"), std::string::npos) << *entrada;
    // Leaving with sair makes the server close the socket, and the Linux telnet client then prints
    // its closing line, which is checked below.
    t.digitar("sair\r");
    EXPECT_TRUE(t.terminou());
    const std::string tela = t.resto();
    EXPECT_NE(tela.find("Connection closed by foreign host."), std::string::npos) << tela;
}

TEST_F(ConsoleAcesso, WithTelnetThreeFailuresEndTheSessionWithoutEchoingPasswords) {
    iniciar();
    TelnetReal t(kPorta);
    std::string tela;
    // Every prompt and refusal is appended to tela, so the final checks cover everything the
    // client displayed, not only the last screen.
    for (int i = 0; i < 3; ++i) {
        const auto prompt = t.esperar("Usuario: ");
        ASSERT_TRUE(prompt) << t.resto();
        tela += *prompt;
        t.digitar("admin\r");
        ASSERT_TRUE(t.esperar("Senha: "));
        t.digitar("Zq9errada\r");
        const auto recusa = t.esperar("Usuario/senha invalidos.\n");
        ASSERT_TRUE(recusa) << t.resto();
        tela += *recusa;
    }
    ASSERT_TRUE(t.terminou());
    tela += t.resto();
    EXPECT_NE(tela.find("Connection closed by foreign host."), std::string::npos) << tela;
    // Passwords are not echoed, so the wrong password typed three times must be absent from the
    // whole transcript.
    EXPECT_EQ(tela.find("Zq9errada"), std::string::npos) << "a password was shown:\n" << tela;
    EXPECT_EQ(tela.find("Comandos disponiveis"), std::string::npos);
}

TEST_F(ConsoleAcesso, WithTelnetTheOperatorsRoundTrip) {
    iniciar();
    // Waiting for the device first means estado and dados already hold readings from the simulator
    // when they are typed.
    ASSERT_TRUE(rig_.wait_device()) << rig_.server_err();
    TelnetReal t(kPorta);
    ASSERT_TRUE(t.esperar("Usuario: "));
    t.digitar("admin\r");
    ASSERT_TRUE(t.esperar("Senha: "));
    t.digitar("tulpo\r");
    ASSERT_TRUE(t.esperar("\n> ")) << t.resto();

    t.digitar("estado\r");
    const auto estado = t.esperar("\n> ");
    ASSERT_TRUE(estado) << t.resto();
    EXPECT_NE(estado->find("Identificacao do equipamento:\n"), std::string::npos) << *estado;
    // The serial port shown by the console must be the one the rig linked the simulator to.
    EXPECT_NE(estado->find("\n                         Porta: " + rig_.link() + "\n"), std::string::npos) << *estado;
    EXPECT_NE(estado->find("\n                 Modo inversor: nao\n"), std::string::npos) << *estado;

    t.digitar("dados\r");
    const auto dados = t.esperar("\n> ");
    ASSERT_TRUE(dados) << t.resto();
    EXPECT_NE(dados->find("|Data           |Tensao |Tensao |Freq.  |Carga  |Tensao |Temper.|\n"), std::string::npos)
        << *dados;
    EXPECT_NE(dados->find("|  220.0|  220.0|       |"), std::string::npos) << *dados;

    t.digitar("comando --ativar-inversor\r");
    const auto comando = t.esperar("\n> ");
    ASSERT_TRUE(comando) << t.resto();
    EXPECT_NE(comando->find("\nComando executado: o no-break informa inversor ativado.\n"), std::string::npos)
        << *comando;

    t.digitar("timeout --listar\r");
    const auto timeout = t.esperar("\n> ");
    ASSERT_TRUE(timeout) << t.resto();
    EXPECT_NE(timeout->find("\nFalha de rede: 30 min\nDesligamento: 60 s\n"), std::string::npos) << *timeout;

    t.digitar("sair\r");
    EXPECT_TRUE(t.terminou());
    // The inverter command reached the UPS: its readings say so.
    EXPECT_TRUE(rig_.wait_event(0, 1, 10s));
    // Evidence that the command reached the UPS: a stored reading (tipo 0) with the inverter flag
    // set, polled for up to 15 s.
    EXPECT_TRUE(qeltest::wait_for(
        [&] { return rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND modo_inversor = 1") > 0; }, 15s))
        << rig_.server_err();
}

TEST_F(ConsoleAcesso, OpeningBytesEchoAndLoginOnTheWire) {
    iniciar();
    ConexaoTelnet c(kPorta);
    // ate returns everything received up to and including the wanted bytes, so this pins the
    // server's opening to exactly these two sequences, with nothing before them.
    EXPECT_EQ(c.ate("\xff\xfb\x03"), "\xff\xfb\x01\xff\xfb\x03") << c.resto();
    EXPECT_EQ(c.durante(300ms), "") << "the greeting waits for the client's answer about echo";
    // The client answers both opening sequences; only then does the greeting with the login prompt
    // arrive.
    c.enviar("\xff\xfd\x01\xff\xfd\x03");
    EXPECT_EQ(c.ate("Usuario: "), "Monitor de no-breaks QEL\r\n\r\nUsuario: ");
    // The byte 0x7f erases the preceding m, so the name becomes admin. The server echoes the erase
    // as backspace, space, backspace, and the CR NUL pair counts as a line end.
    c.enviar("admim\x7fn\r\0"s);
    EXPECT_EQ(c.ate("Senha: "), "admim\b \bn\r\nSenha: ") << "the name is echoed and edited";
    c.enviar("tulpo\r\n");
    EXPECT_EQ(c.ate("Uso:"), "\r\n\r\nUso:") << "nothing of the password is echoed";
    EXPECT_TRUE(c.ate(kPrompt));
    // A line longer than 4 KiB is refused whole, and the session goes on.
    EXPECT_EQ(executar(c, std::string(5000, 'x')).substr(4096), "\nLinha recusada: mais de 4096 caracteres.\n");
    EXPECT_EQ(executar(c, "timeout -l"), "Falha de rede: 30 min\nDesligamento: 60 s\n");
    // Bytes outside the accepted set never reach the command line.
    c.enviar("time\x01\x80out \xff\xf1-l\xe9\r\n");
    EXPECT_EQ(c.ate(kPrompt), "timeout -l\r\nFalha de rede: 30 min\r\nDesligamento: 60 s\r\n" + kPrompt);
    // Ctrl-C ends the session.
    c.enviar("\x03");
    EXPECT_TRUE(c.fechada());
}

// The pause is measured from the refusal text to the next Usuario prompt; 900 ms gives the
// server's delay a little margin.
TEST_F(ConsoleAcesso, EachWrongLoginCostsAPause) {
    iniciar();
    ConexaoTelnet c(kPorta);
    ASSERT_TRUE(c.negociar("Usuario: "));
    c.enviar("admin\r\nerrada\r\n");
    ASSERT_TRUE(c.ate("Usuario/senha invalidos.\r\n\r\n"));
    const auto antes = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.ate("Usuario: "));
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 900ms) << "the next prompt came at once";
}

TEST_F(ConsoleAcesso, AnAddressWithTooManyWrongLoginsIsLockedOut) {
    // The second wrong login in a row locks the address for 30 s.
    iniciar("[login]\nfalhas = 2\n");
    ConexaoTelnet c(kPorta);
    ASSERT_TRUE(c.negociar("Usuario: "));
    c.enviar("admin\r\nerrada\r\n");
    ASSERT_TRUE(c.ate("Usuario: "));
    c.enviar("admin\r\nerrada\r\n");
    ASSERT_TRUE(c.ate("Usuario: "));
    c.enviar("admin\r\ntulpo\r\n");
    // The lock message ends with a seconds count that can vary, so the wait stops at its fixed
    // tail.
    const auto bloqueio = c.ate(" s.\r\n");
    ASSERT_TRUE(bloqueio) << c.resto();
    EXPECT_NE(bloqueio->find("Muitas tentativas erradas deste endereco; tente de novo em "), std::string::npos)
        << *bloqueio;
    EXPECT_TRUE(c.fechada());
    // Nothing follows the lock message, not even a prompt, so the correct password did not open a
    // session.
    EXPECT_EQ(c.resto(), "") << "not let in";
}

TEST_F(ConsoleAcesso, SilentClientsAreClosedAtTheConfiguredTimes) {
    // The login deadline is 2 s and the idle limit is 1 s; the 15 s waits below leave wide
    // margins.
    iniciar("[telnet]\nprazo-login = 2\ninatividade = 1\n");
    {
        // Never negotiates.
        ConexaoTelnet c(kPorta);
        ASSERT_TRUE(c.fechada(15s));
        // This client never reads or answers the opening bytes, so they appear in resto ahead of
        // the timeout notice.
        EXPECT_EQ(c.resto(), "\xff\xfb\x01\xff\xfb\x03\r\nTempo para login esgotado.\r\n");
    }
    {
        // Negotiates, then says nothing.
        ConexaoTelnet c(kPorta);
        ASSERT_TRUE(c.negociar("Usuario: "));
        ASSERT_TRUE(c.fechada(15s));
        EXPECT_EQ(c.resto(), "\r\nTempo para login esgotado.\r\n");
    }
    {
        // Logged in, then idle: the idle time applies, not the login's.
        auto c = entrar();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->fechada(15s));
        // The notice states the configured idle limit of 1 s, not the 2 s login deadline.
        EXPECT_EQ(c->resto(), "\r\nSessao encerrada apos 1 s sem atividade.\r\n");
    }
    // Nobody is locked out after them.
    auto c = entrar();
    ASSERT_TRUE(c);
    EXPECT_EQ(executar(*c, "timeout -l"), "Falha de rede: 30 min\nDesligamento: 60 s\n");
}

TEST_F(ConsoleAcesso, ASecondClientIsServedWhenTheFirstLeaves) {
    iniciar();
    auto primeiro = entrar();
    ASSERT_TRUE(primeiro);
    ConexaoTelnet segundo(kPorta);
    EXPECT_EQ(segundo.durante(500ms), "");
    // The server closes without a new prompt, so executar returns its marker plus the unmatched
    // rest, the echo sair with its CR removed.
    EXPECT_EQ(executar(*primeiro, "sair"), "<sem prompt>sair\n");
    EXPECT_TRUE(primeiro->fechada());
    EXPECT_TRUE(segundo.negociar("Usuario: "));
}

} // namespace
