// Every console command against the real server fed by the UPS simulator,
// over raw sockets: main paths, errors, and what each one changed in the
// database and the configuration file.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <thread>

#include "console.hpp"
#include "support/process.hpp"
#include "support/telnet_cliente.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using consoletest::entrar;
using consoletest::executar;
using consoletest::kPorta;
using consoletest::kPrompt;
using qeltest::ConexaoTelnet;
using qeltest::read_file;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

// Fixture for the end-to-end console tests. Each test calls iniciar once, then drives the
// logged-in session through cmd and checks three things: the reply, the rig's database and the
// configuration file. rig_ runs the server and the simulator; c_ is the telnet session.
class ConsoleComandos : public ::testing::Test {
protected:
    // The server with the simulator (unless `ups` is false: no UPS at all),
    // logged in.
    void iniciar(bool ups = true, const std::vector<std::string>& simulador = {}) {
        // The simulator comes up before the server, so it is already running when the server opens
        // its link. The extra arguments change how the simulator behaves, as "--ignorar-comandos"
        // does in the refusal test.
        if (ups) rig_.start_simulator(simulador);
        rig_.start_server();
        // Waits until the console port accepts connections; on failure the server's stderr is
        // printed to show why.
        ASSERT_TRUE(consoletest::esperar_console()) << rig_.server_err();
        if (ups) {
            // Tests with a UPS query its state and send it commands, so the device must be known
            // to the server before the session starts.
            ASSERT_TRUE(rig_.wait_device()) << rig_.server_err();
        } else {
            // Without a UPS the link writes why into the log at the start
            // (perhaps after the console opened); the tests count their own
            // rows only.
            ASSERT_TRUE(qeltest::wait_for([&] {
                // Deleting before this row exists would let it arrive later and appear in log
                // output that tests compare exactly, such as the empty log table and the forty-row
                // paging.
                return rig_.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE 'Porta serial do nobreak%'") > 0;
            })) << rig_.server_err();
            rig_.sql("DELETE FROM log");
        }
        // entrar with no arguments logs in with its default account and gives a null pointer on
        // failure, which the next assert reports.
        c_ = entrar();
        ASSERT_TRUE(c_) << rig_.server_err();
    }
    // Sends one line and returns the console's reply as executar collects it.
    std::string cmd(const std::string& linha) { return executar(*c_, linha); }
    // Reads the file anew on each call, so a test can compare the text before and after a command.
    std::string config() const { return read_file(rig_.data() + "/qelupsserver.cfg"); }
    // Opens a separate connection to the server's database file for one query. It returns the
    // first column of the first row, or "<nenhuma linha>" when there is no row; any_cast throws if
    // that column does not hold a std::string.
    std::string texto(const std::string& sql) const {
        Connection db(rig_.data() + "/qelupsserver.dat");
        auto st = db.create_statement(sql);
        if (!st.step()) return "<nenhuma linha>";
        return std::any_cast<std::string>(st.columns()[std::size_t{0}].value);
    }
    // The option description of a command, as help shows it.
    std::string descricao(const std::string& comando) { return cmd("ajuda -t " + comando); }

    qeltest::UpsRig rig_;
    // Replaced by a new entrar() when a test logs in again; null means the login failed.
    std::unique_ptr<ConexaoTelnet> c_;
};

// Checks the start of the usage text and one entry of the command list. It also checks that blank
// lines get no reply, while unknown commands and topics print an error line followed by the whole
// usage.
TEST_F(ConsoleComandos, HelpAndTopics) {
    iniciar(false);
    const std::string uso = cmd("ajuda");
    EXPECT_EQ(uso.rfind("Uso: <comando> [opcoes]\nDigite 'ajuda -t <comando>' para detalhes\n\nComandos disponiveis:\n", 0),
              0u)
        << uso;
    EXPECT_NE(uso.find("\n  sair        termina esta sessao\n"), std::string::npos) << uso;
    // Only blanks: nothing runs and the reply is empty, not the usage.
    EXPECT_EQ(cmd("   "), "");
    // "estados" is refused even though "estado" is a command: command names must match whole.
    EXPECT_EQ(cmd("estados"), "Comando invalido.\n" + uso);
    EXPECT_EQ(cmd("ajuda -t xyz"), "Topico nao encontrado.\n" + uso);
    const std::string dest = descricao("dest");
    EXPECT_EQ(dest.rfind("Opcoes permitidas:\n  -l [ --listar ]", 0), 0u) << dest;
    // The dest topic lists each event number with its name; 13 is the last one.
    EXPECT_NE(dest.find("  13 - Potencia excessiva\n"), std::string::npos) << dest;
    EXPECT_NE(descricao("timeout").find("em minutos"), std::string::npos);
    EXPECT_EQ(cmd("comando"), descricao("comando")) << "no option: the description";
    // A non-number for an integer option is a syntax error, followed by that command's own
    // options.
    EXPECT_EQ(cmd("cfgsmtp --porta abc"), "Sintaxe invalida.\n" + descricao("cfgsmtp"));
}

// Started without a UPS, every device command, with or without options, gets the same one-line
// refusal.
TEST_F(ConsoleComandos, WithoutAUpsTheDeviceCommandsSaySo) {
    iniciar(false);
    for (const char* linha : {"estado", "dados", "eventos", "comando --ativar-inversor", "comando --tensao-220 220"})
        EXPECT_EQ(cmd(linha), "Equipamento nao conectado\n") << linha;
    // The log table still prints, header and closing rule only, because iniciar emptied the log.
    EXPECT_EQ(cmd("log"),
              "+---------------+-----------------------------------------------+\n"
              "|Data           |Mensagem                                       |\n"
              "+---------------+-----------------------------------------------+\n"
              "+---------------+-----------------------------------------------+\n")
        << "the log needs no UPS";
}

TEST_F(ConsoleComandos, StateDataAndEvents) {
    iniciar();
    // The identification comes first; the server section must name the same port the rig's
    // simulator link uses.
    const std::string estado = cmd("estado");
    EXPECT_EQ(estado.rfind("Identificacao do equipamento:\n                        Modelo: ", 0), 0u) << estado;
    EXPECT_NE(estado.find("\nConfiguracao do servidor:\n                         Porta: " + rig_.link() + "\n"),
              std::string::npos)
        << estado;
    // 30.0% is the load the simulator reports when started with no arguments.
    EXPECT_NE(estado.find("\n                         Carga: 30.0%\n"), std::string::npos) << estado;

    const std::string dados = cmd("dados por favor");  // extra words are ignored
    EXPECT_EQ(dados.rfind("+---------------+-------+-------+-------+-------+-------+-------+\n"
                          "|Data           |Tensao |Tensao |Freq.  |Carga  |Tensao |Temper.|\n",
                          0),
              0u)
        << dados;
    // One stored data row, matched without its date column since its time is not fixed.
    EXPECT_NE(dados.find("|  220.0|  220.0|       |   30.0|   13.6|     35|\n"), std::string::npos) << dados;

    // Typed into the simulator; the server then stores event 6, which the dest help names "Falha
    // na rede".
    rig_.send("rede falha");
    // On timeout the simulator's stderr explains what it saw.
    ASSERT_TRUE(rig_.wait_event(6)) << rig_.simulator_err();
    // An older event of the same UPS, and one of another: the list holds the
    // current UPS's events, newest first.
    rig_.sql("INSERT INTO evento (equipamento_id, tipo, created_at) "
             "SELECT equipamento_id, 13, '20200101T000000' FROM evento LIMIT 1");
    // The row inserted above copies the equipamento_id of an existing event, so it belongs to the
    // connected UPS but is older. This row has equipamento_id 999 and is dated later than the live
    // events. If the list did not filter by UPS, its type 10, "Bypass ativado", would show first.
    rig_.sql("INSERT INTO evento (equipamento_id, tipo, created_at) VALUES (999, 10, '20300101T000000')");
    const std::string eventos = cmd("eventos");
    EXPECT_NE(eventos.find("|Data           |Evento                                         |\n"), std::string::npos)
        << eventos;
    const auto falha = eventos.find("|Falha na rede                                  |\n");
    const auto antigo = eventos.find("|01/Jan 00:00:00|Potencia excessiva");
    ASSERT_NE(falha, std::string::npos) << eventos;
    ASSERT_NE(antigo, std::string::npos) << eventos;
    // The live failure event comes before the older copied row: the list runs newest first.
    EXPECT_LT(falha, antigo);
    // Logged by the server when it started talking to the simulator at startup.
    EXPECT_NE(eventos.find("|Comunicacao iniciada                           |\n"), std::string::npos) << eventos;
    EXPECT_EQ(eventos.find("Bypass ativado"), std::string::npos) << "another UPS's event";
    EXPECT_EQ(eventos.find("|Dado"), std::string::npos) << "no data rows";
}

TEST_F(ConsoleComandos, PagingOverFortyLogRows) {
    iniciar(false);
    // Forty rows one second apart: i / 60 is 0 for every i here, so the times run 10:00:01 to
    // 10:00:40.
    for (int i = 1; i <= 40; ++i) {
        char linha[160];
        std::snprintf(linha, sizeof linha,
                      "INSERT INTO log (created_at, mensagem) VALUES ('20240102T10%02d%02d', 'linha %02d')", i / 60,
                      i % 60, i);
        rig_.sql(linha);
    }
    // The pager's prompt. It waits for a single key, with no line end needed.
    const std::string mais = "Mais? (espaco) Sair? (s) ";
    c_->enviar("log\r\n");
    // ate returns everything read up to and including the text, or nothing on timeout.
    const auto primeira = c_->ate(mais);
    ASSERT_TRUE(primeira) << c_->resto();
    EXPECT_NE(primeira->find("|02/Jan 10:00:40|linha 40"), std::string::npos) << *primeira;
    EXPECT_NE(primeira->find("|02/Jan 10:00:21|linha 21"), std::string::npos) << *primeira;
    // Twenty rows a page, so the first page holds rows 40 down to 21 and the second rows 20 down
    // to 1.
    EXPECT_EQ(primeira->find("linha 20"), std::string::npos) << "20 rows a page";
    EXPECT_LT(primeira->find("linha 40"), primeira->find("linha 39")) << "newest first";
    // Other keys change nothing.
    c_->enviar("xq\r\n");
    // 300 ms of silence after the letters and the line end shows the pager is still waiting.
    EXPECT_EQ(c_->durante(300ms), "");
    c_->enviar(" ");
    const auto segunda = c_->ate(mais);
    ASSERT_TRUE(segunda) << c_->resto();
    // Each further page starts on a new line with its own table header.
    EXPECT_EQ(segunda->rfind("\r\n+---", 0), 0u) << *segunda;
    EXPECT_NE(segunda->find("|02/Jan 10:00:20|linha 20"), std::string::npos) << *segunda;
    EXPECT_NE(segunda->find("|02/Jan 10:00:01|linha 01"), std::string::npos) << *segunda;
    EXPECT_EQ(segunda->find("linha 21"), std::string::npos);
    // A last page that was full: one more prompt, then an empty table.
    c_->enviar(" ");
    const auto vazia = c_->ate(kPrompt);
    ASSERT_TRUE(vazia) << c_->resto();
    // sem_cr drops the carriage returns, so the expected text can use plain newlines.
    EXPECT_EQ(consoletest::sem_cr(*vazia),
              "\n+---------------+-----------------------------------------------+\n"
              "|Data           |Mensagem                                       |\n"
              "+---------------+-----------------------------------------------+\n"
              "+---------------+-----------------------------------------------+\n\n> ");

    // "s" stops at once.
    c_->enviar("log\r\n");
    ASSERT_TRUE(c_->ate(mais));
    // "s" ends the listing at once; only a line break comes before the prompt.
    c_->enviar("s");
    EXPECT_EQ(c_->ate(kPrompt), "\r\n" + kPrompt);

    // Leaving at the prompt ends the session; the next client is served.
    c_->enviar("log\r\n");
    ASSERT_TRUE(c_->ate(mais));
    // The client closes while the pager is still waiting for a key; nothing is left unread
    // afterwards.
    c_->fechar();
    EXPECT_TRUE(c_->fechada());
    EXPECT_EQ(c_->resto(), "");
    // A new login succeeding shows the server is not held up by the session that was dropped
    // mid-page.
    EXPECT_TRUE(entrar());
}

TEST_F(ConsoleComandos, UpsCommandsAreAcknowledged) {
    iniciar();
    // Each reply quotes what the UPS reported back after receiving the command.
    EXPECT_EQ(cmd("comando --ativar-inversor"), "Comando executado: o no-break informa inversor ativado.\n");
    EXPECT_EQ(cmd("comando --corrente 1200"),
              "Comando executado: o no-break informa Corrente do carregador = 1200 mA.\n");
    // The literal is split after "\xed" because a hex escape would otherwise take in the hex
    // digits "da" that follow.
    EXPECT_EQ(cmd("comando --tensao-220 230"),
              "Comando executado: o no-break informa Tens\xe3o de sa\xed" "da (220 V) = 230 V.\n");
    // Polls the database for up to 15 s for an event row with tipo 0 and modo_inversor 1, recorded
    // after the inverter command.
    EXPECT_TRUE(qeltest::wait_for(
        [&] { return rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND modo_inversor = 1") > 0; }, 15s));
    // The new settings came back in the UPS's identification.
    EXPECT_TRUE(qeltest::wait_for([&] { return cmd("estado").find("Tensao nominal 220V: 230.0 V") != std::string::npos; },
                                  15s))
        << cmd("estado");
    // Checked without waiting: the 230 V setting, sent after this one, has already shown up.
    EXPECT_NE(cmd("estado").find("Corrente do carregador: 1200 mA"), std::string::npos) << cmd("estado");
}

TEST_F(ConsoleComandos, UpsCommandsCanBeRefused) {
    // The simulator is started so that it does not act on the commands it receives.
    iniciar(true, {"--ignorar-comandos"});
    // For a plain command the server waits for the UPS to report the change. When that does not
    // come in time, the reply says the state shown is the last one the UPS reported.
    EXPECT_EQ(cmd("comando --ativar-inversor"),
              "Comando recusado: o no-break n\xe3o informou inversor ativado a tempo; o estado abaixo \xe9 o "
              "\xfaltimo que ele informou.\n");
    // The UPS still answers the question that follows a value command, with
    // its old value.
    EXPECT_EQ(cmd("comando --subtensao-220 180"),
              "Comando recusado: o no-break n\xe3o aplicou Subtens\xe3o (220 V) = 180 V; ele informa Subtens\xe3o "
              "(220 V) = 175 V.\n");
    // After two refused commands the same session still runs other commands.
    EXPECT_EQ(cmd("timeout -l"), "Falha de rede: 30 min\nDesligamento: 60 s\n") << "the session goes on";
}

// Each value command beyond its range: refused in the unit typed, naming
// the range, and nothing reaches the UPS (the byte used to carry the low 8
// bits: "--tensao-220 500" set 244 V).
TEST_F(ConsoleComandos, OutOfRangeValuesAreRefusedAndNothingIsSent) {
    iniciar();
    // A setting the UPS reports changed is a new configuration row.
    const int configuracoes = rig_.count("SELECT COUNT(*) FROM configuracao_equipamento");
    struct Caso {
        const char* linha;
        const char* resposta;
    };
    // There are two kinds of reply. A value inside what the command can carry (0 to 255 V, 0 to
    // 2550 mA) but outside the setting's own limits names only those limits. A value beyond what
    // the command can carry also names that range. For example, 500 V exceeds both, while 199 V
    // breaks only the 200 to 240 V limit.
    const std::vector<Caso> casos = {
        {"comando --tensao-220 500",
         "Valor recusado: Tens\xe3o de sa\xed" "da (220 V) aceita de 200 a 240 V (pedido: 500 V, al\xe9m do que o "
         "comando leva ao no-break: 0 a 255 V). Nada foi enviado ao no-break.\n"},
        {"comando --tensao-220 199",
         "Valor recusado: Tens\xe3o de sa\xed" "da (220 V) aceita de 200 a 240 V (pedido: 199 V). Nada foi enviado "
         "ao no-break.\n"},
        {"comando --corrente 3000",
         "Valor recusado: Corrente do carregador aceita de 100 a 2550 mA (pedido: 3000 mA, al\xe9m do que o comando "
         "leva ao no-break: 0 a 2550 mA). Nada foi enviado ao no-break.\n"},
        {"comando --corrente=-5",
         "Valor recusado: Corrente do carregador aceita de 100 a 2550 mA (pedido: -5 mA, al\xe9m do que o comando "
         "leva ao no-break: 0 a 2550 mA). Nada foi enviado ao no-break.\n"},
        {"comando --subtensao-120 40",
         "Valor recusado: Subtens\xe3o (120 V) aceita de 80 a 115 V (pedido: 40 V). Nada foi enviado ao "
         "no-break.\n"},
        {"comando --sobretensao-120 256",
         "Valor recusado: Sobretens\xe3o (120 V) aceita de 120 a 150 V (pedido: 256 V, al\xe9m do que o comando "
         "leva ao no-break: 0 a 255 V). Nada foi enviado ao no-break.\n"},
        {"comando --subtensao-220 220",
         "Valor recusado: Subtens\xe3o (220 V) aceita de 150 a 210 V (pedido: 220 V). Nada foi enviado ao "
         "no-break.\n"},
        {"comando --sobretensao-220 300",
         "Valor recusado: Sobretens\xe3o (220 V) aceita de 225 a 255 V (pedido: 300 V, al\xe9m do que o comando "
         "leva ao no-break: 0 a 255 V). Nada foi enviado ao no-break.\n"},
        {"comando --tensao-120 220",
         "Valor recusado: Tens\xe3o de sa\xed" "da (120 V) aceita de 100 a 130 V (pedido: 220 V). Nada foi enviado "
         "ao no-break.\n"},
    };
    // "--corrente=-5" is written with "=" so that -5 is read as the value and not as another
    // option.
    for (const auto& c : casos) EXPECT_EQ(cmd(c.linha), c.resposta) << c.linha;
    // Had anything gone out, the simulator would have noted it by now.
    std::this_thread::sleep_for(1s);
    // No frame the server wrote may begin with this prefix; the failure message calls such a frame
    // a value command.
    for (const std::string& quadro : rig_.frames_written_by_server())
        EXPECT_NE(quadro.rfind("FF 09 53 00 ", 0), 0u) << "a value command reached the UPS: " << quadro;
    // None of these names may appear in the simulator's stderr.
    for (const char* nota : {"CORRENTE_CARREGADOR", "SUBTENSAO", "SOBRETENSAO", "TENSAO_SAIDA", "selector"})
        EXPECT_EQ(rig_.simulator_err().find(nota), std::string::npos) << rig_.simulator_err();
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM configuracao_equipamento"), configuracoes);
}

TEST_F(ConsoleComandos, SerialGsmAndSmtpSettingsAreSaved) {
    iniciar();
    EXPECT_EQ(cmd("cfgserial"), "Porta atual: " + rig_.link() + "\n");
    // The GSM port from the rig's starting configuration.
    EXPECT_EQ(cmd("cfggsm"), "Porta atual: /dev/ttyS3\n");
    EXPECT_EQ(cmd("cfggsm -p /dev/ttyUSB7"), "Porta do modem GSM configurada para /dev/ttyUSB7.\n");
    // The new port is written to the file under [gsm] as soon as the command returns.
    EXPECT_NE(config().find("[gsm]\nporta = /dev/ttyUSB7\n"), std::string::npos) << config();

    // Setting the port again restarts the link, which finds the UPS anew.
    EXPECT_EQ(cmd("cfgserial --porta " + rig_.link()), "Porta serial configurada para " + rig_.link() + ".\n");
    EXPECT_TRUE(rig_.wait_event(3)) << "Comunicacao finalizada";
    EXPECT_TRUE(rig_.wait_event(2, 2)) << "Comunicacao iniciada again";

    // The values from the rig's starting configuration; the password prints as asterisks.
    EXPECT_EQ(cmd("cfgsmtp"), "Configuracoes atuais:\n"
                              "  servidor:        smtp.example.com\n"
                              "  porta:           25\n"
                              "  criptografia:    nenhuma (usar-ssl = 0)\n"
                              "  metodo de login: login\n"
                              "  login:           nobreak@example.com\n"
                              "  senha:           ********\n"
                              "  remetente:       monitor@example.com\n");
    // Every option on the line is applied together; usar-ssl is not on the line and keeps 0.
    EXPECT_EQ(cmd("cfgsmtp --servidor mail.qel.test --porta 587 --metodo-login cram-md5 --login ups --senha S3nh4z"
                  " --remetente ups@qel.test"),
              "Configuracao SMTP alterada.\n");
    const std::string cfg = config();
    // The keys are written in this fixed order, with usar-ssl kept between servidor and porta.
    EXPECT_NE(cfg.find("[smtp]\nservidor = mail.qel.test\nusar-ssl = 0\nporta = 587\nmetodo-login = cram-md5\n"
                       "login = ups\nsenha = S3nh4z\nremetente = ups@qel.test\n"),
              std::string::npos)
        << cfg;
    const std::string atual = cmd("cfgsmtp");
    EXPECT_NE(atual.find("  senha:           ********\n"), std::string::npos) << atual;
    EXPECT_EQ(atual.find("S3nh4z"), std::string::npos) << "the password is never shown";
    EXPECT_NE(atual.find("  porta:           587\n"), std::string::npos) << atual;

    // "25x" is not an integer, so the whole line fails as syntax.
    EXPECT_EQ(cmd("cfgsmtp --porta 25x"), "Sintaxe invalida.\n" + descricao("cfgsmtp"));
    EXPECT_EQ(config(), cfg) << "a refused line changes nothing";
    // A port out of range refuses the whole line.
    EXPECT_EQ(cmd("cfgsmtp --servidor outro.qel.test --porta 99999"),
              "\"smtp.porta\" = 99999 fora do intervalo de 1 a 65535. Nada foi alterado.\n");
    // The valid servidor on the same line was not saved either: the range is checked before
    // anything is written.
    EXPECT_EQ(config(), cfg) << "a refused line changes nothing";

    // The three encryption modes, by number or by name.
    struct Modo {
        // What is typed after --usar-ssl: a name or a digit.
        const char* digitado;
        // The digit expected in the file after the change.
        const char* gravado;
        // The text cfgsmtp shows for that mode.
        const char* mostrado;
    };
    // Starting from 0, each entry changes the mode from the one before, so every step must write
    // anew.
    const Modo modos[] = {{"starttls", "2", "STARTTLS (usar-ssl = 2)"},
                          {"1", "1", "TLS desde o inicio da conexao (usar-ssl = 1)"},
                          {"2", "2", "STARTTLS (usar-ssl = 2)"},
                          {"nenhuma", "0", "nenhuma (usar-ssl = 0)"},
                          {"tls", "1", "TLS desde o inicio da conexao (usar-ssl = 1)"}};
    for (const Modo& m : modos) {
        EXPECT_EQ(cmd(std::string("cfgsmtp --usar-ssl ") + m.digitado), "Configuracao SMTP alterada.\n") << m.digitado;
        EXPECT_NE(cmd("cfgsmtp").find(std::string("  criptografia:    ") + m.mostrado + "\n"), std::string::npos)
            << m.digitado;
        EXPECT_NE(config().find(std::string("\nusar-ssl = ") + m.gravado + "\n"), std::string::npos) << config();
    }
    // "ssl" is not one of the accepted names, so it is checked as a number and refused.
    EXPECT_EQ(cmd("cfgsmtp --usar-ssl ssl"),
              "\"smtp.usar-ssl\" = \"ssl\" n\xe3o \xe9 um n\xfamero inteiro de 0 a 2. Nada foi alterado.\n");
}

TEST_F(ConsoleComandos, Timeouts) {
    iniciar(false);
    // The starting values: minutes for the mains failure, seconds for the shutdown.
    EXPECT_EQ(cmd("timeout --listar"), "Falha de rede: 30 min\nDesligamento: 60 s\n");
    EXPECT_EQ(cmd("timeout --falha-rede 60 --desligamento 45"), "Configuracao alterada.\n");
    EXPECT_EQ(cmd("timeout -l"), "Falha de rede: 60 min\nDesligamento: 45 s\n") << "both apply";
    EXPECT_NE(config().find("[timeout]\nfalha-rede = 60\ndesligamento = 45\n"), std::string::npos) << config();
    // "--deslig" is taken as a prefix of --desligamento; falha-rede keeps 60.
    EXPECT_EQ(cmd("timeout --deslig 30"), "Configuracao alterada.\n");
    EXPECT_NE(config().find("[timeout]\nfalha-rede = 60\ndesligamento = 30\n"), std::string::npos) << config();
    // Written with "=" so the negative number is read as the value.
    EXPECT_EQ(cmd("timeout --falha-rede=-5"),
              "\"timeout.falha-rede\" = -5 fora do intervalo de 0 a 1440. Nada foi alterado.\n");
    // One value out of range refuses the whole line: falha-rede stays at 60, as the last listing
    // confirms.
    EXPECT_EQ(cmd("timeout --falha-rede 10 --desligamento 3601"),
              "\"timeout.desligamento\" = 3601 fora do intervalo de 0 a 3600. Nada foi alterado.\n");
    // With no option, the command prints its topic text.
    EXPECT_EQ(cmd("timeout"), descricao("timeout"));
    EXPECT_EQ(cmd("timeout -l"), "Falha de rede: 60 min\nDesligamento: 30 s\n");
}

TEST_F(ConsoleComandos, Users) {
    iniciar(false);
    EXPECT_EQ(cmd("usuario -l"), "admin\n");
    // An add without -s is refused with the topic; the listing that follows shows nothing was
    // stored.
    EXPECT_EQ(cmd("usuario -a joao"), descricao("usuario")) << "no password: nothing stored";
    EXPECT_EQ(cmd("usuario -l"), "admin\n");
    EXPECT_EQ(cmd("usuario -a joao -s Pa55joao"), "Usuario 'joao' adicionado.\n");
    // A second add of an existing name is refused, and the new password is not used.
    EXPECT_EQ(cmd("usuario -a joao -s outra"), "Usuario 'joao' ja esta cadastrado.\n");
    EXPECT_EQ(cmd("usuario --listar"), "admin\njoao\n");
    const std::string hash = texto("SELECT senha FROM usuario WHERE usuario = 'joao'");
    // The stored value starts with this hash prefix and does not hold the password text.
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("Pa55joao"), std::string::npos);

    EXPECT_EQ(cmd("usuario -m ze -s x"), "Usuario 'ze' nao encontrado.\n");
    EXPECT_EQ(cmd("usuario -m joao -s Nova123"), "Usuario 'joao' modificado.\n");
    // Changing the password writes a new hash in place of the old one.
    EXPECT_NE(texto("SELECT senha FROM usuario WHERE usuario = 'joao'"), hash);
    // admin is refused here even though another account exists.
    EXPECT_EQ(cmd("usuario -r admin"), "Usuario 'admin' nao pode ser removido.\n");
    EXPECT_EQ(cmd("usuario -r ze"), "Usuario 'ze' nao encontrado.\n");
    // A name that looks like SQL is only a name.
    EXPECT_EQ(cmd("usuario -r x'OR'1'='1"), "Usuario 'x'OR'1'='1' nao encontrado.\n");

    // The new password works, the old one does not.
    c_->enviar("sair\r\n");
    // sair makes the server close the connection.
    ASSERT_TRUE(c_->fechada());
    // joao then removes its own account from this session.
    c_ = entrar("joao", "Nova123");
    ASSERT_TRUE(c_) << "joao with the new password";
    EXPECT_EQ(cmd("usuario -r joao"), "Usuario 'joao' removido.\n");
    EXPECT_EQ(cmd("usuario -l"), "admin\n");
    c_->enviar("sair\r\n");
    ASSERT_TRUE(c_->fechada());
    // A raw connection, so the refusal text after the login can be read directly.
    ConexaoTelnet c(kPorta);
    // negociar reads until the user-name prompt appears.
    ASSERT_TRUE(c.negociar("Usuario: "));
    // The user name and password are sent together as two lines.
    c.enviar("joao\r\nNova123\r\n");
    EXPECT_TRUE(c.ate("Usuario/senha invalidos.")) << "a removed user is out";
}

// What the console refuses to store: a name the login could never read,
// the removal of the last account, and addresses the notifiers or the
// client jobs could not use (nothing is stored, no connection is tried).
TEST_F(ConsoleComandos, AccountsAndAddressesItRefuses) {
    iniciar(false);
    // ':' in a name is refused, and the count below confirms no row was stored.
    EXPECT_EQ(cmd("usuario -a jo:ao -s Pa55joao"), "Nome de usuario invalido: informe um nome sem espacos nem ':'.\n");
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM usuario WHERE usuario = 'jo:ao'"), 0);

    // With admin gone (another front end, or by hand), joao is the last
    // account and stays.
    EXPECT_EQ(cmd("usuario -a joao -s Pa55joao"), "Usuario 'joao' adicionado.\n");
    {
        Connection db(rig_.data() + "/qelupsserver.dat");
        // The statement is stepped once to run the DELETE; the connection closes at the end of
        // this block, before the console is used again.
        db.create_statement("DELETE FROM usuario WHERE usuario = 'admin'").step();
    }
    // Only one row is left, so its removal is refused even though the name is not admin.
    EXPECT_EQ(cmd("usuario -r joao"), "Usuario 'joao' e a ultima conta e nao pode ser removido.\n");
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM usuario WHERE usuario = 'joao'"), 1);

    const std::string destino_invalido = "Destino inv\xe1lido: use um e-mail (nome@exemplo.com.br), um celular com o "
                                         "c\xf3" "digo do pa\xeds (+5511999998888) ou um receptor de traps SNMP "
                                         "(192.0.2.10 ou 192.0.2.10:162).\n";
    // A bare host name is none of the three accepted kinds of destination.
    EXPECT_EQ(cmd("dest -a ops.qel.test -e 5"), destino_invalido);
    EXPECT_EQ(cmd("dest -a 192.0.2.10:162 -e 5"), "Destinatario adicionado.\n") << "a trap receiver is good";
    // Only the trap receiver was stored.
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM destinatario_notificacao"), 1);

    // 300 is out of range for a part of an IPv4 address, and the text is not accepted as a
    // computer name either.
    EXPECT_EQ(cmd("cliente -a 10.0.0.300"),
              "Endere\xe7o inv\xe1lido: use um endere\xe7o IP (192.0.2.20) ou um nome de computador "
              "(letras, d\xedgitos e '-', separados por pontos).\n");
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM cliente WHERE ip = '10.0.0.300'"), 0);
}

TEST_F(ConsoleComandos, Recipients) {
    iniciar(false);
    // No recipients: the reply is empty.
    EXPECT_EQ(cmd("dest -l"), "");
    // An add without -e is refused with the topic text.
    EXPECT_EQ(cmd("dest -a ops@qel.test"), descricao("dest")) << "no event";
    EXPECT_EQ(cmd("dest -a ops@qel.test -e 5 6"), "Destinatario adicionado.\n");
    EXPECT_EQ(cmd("dest -a +5511999990000 -e 8"), "Destinatario adicionado.\n");
    // Adding an existing address merges the events: 6 is not repeated and 8 is added, giving 5 6
    // 8.
    EXPECT_EQ(cmd("dest -a ops@qel.test -e 6 8"), "Destinatario adicionado.\n");
    // One line per address in the order they were added, each event followed by a space.
    EXPECT_EQ(cmd("dest --listar"), "ops@qel.test: 5 6 8 \n+5511999990000: 8 \n");
    // Removing takes away only the events given; the address stays while any event is left.
    EXPECT_EQ(cmd("dest -r ops@qel.test -e 5 6"), "Destinatario removido.\n");
    EXPECT_EQ(cmd("dest -l"), "ops@qel.test: 8 \n+5511999990000: 8 \n");
    EXPECT_EQ(cmd("dest -r ops@qel.test -e 8"), "Destinatario removido.\n");
    EXPECT_EQ(cmd("dest -l"), "+5511999990000: 8 \n");
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM destinatario_notificacao WHERE endereco = 'ops@qel.test'"), 0)
        << "without events the recipient is gone";
    // An address that was never added gets its own reply.
    EXPECT_EQ(cmd("dest -r nada@qel.test -e 1"), "Destinatario nao cadastrado.\n");
}

} // namespace
