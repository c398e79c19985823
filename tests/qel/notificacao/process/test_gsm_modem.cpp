// The SMS sender against the GSM modem simulator on a pseudo-terminal: the
// AT dialogue, recipients in order, a modem that refuses or stays silent,
// events queued during a sending, texts that must not end a message, a
// modem unplugged and back or moved to another port, and accented texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "pares.hpp"
#include "qel/notificacao/gsm_modem.hpp"
#include "qel/notificacao/destinatarios_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace Tipos = QEL::UPS::Types;

// As the simulator records it: number, tab, the text without its Ctrl-Z,
// line feeds as "\n".
std::string sms(const std::string& numero, const std::string& status) {
    // Builds the line the simulator's registro file holds for one sent message: number, a tab,
    // then the fixed template with the given status. Line feeds appear as the two characters
    // backslash and n. For example, sms("+5511999990001", "Rede OK") starts "+5511999990001\t**QEL
    // UPS Server Notificador**\\n".
    return numero + "\t**QEL UPS Server Notificador**\\nNobreak: Nobreak QEL Home 600VA Bivolt\\nStatus: " + status +
           "\\nLocal: CPD 2\\nContato: Ana";
}

// Set-up commands the sender writes each time it opens the port, in this order. The tests expect
// the whole list again after every reopen.
const std::vector<std::string> configuracao = {"AT", "AT+CREG?", "AT+CSQ", "AT+CMGF=1", "AT+CSCS=\"IRA\""};

// Each test starts a simulator, points gsm_porta_ at its link and then builds the sender.
// Assertions run only after gsm_ is reset, so the sender has stopped writing.
class GSMTest : public qeltest::NotificacaoTest {
protected:
    // These two settings fill the Local and Contato lines that sms() expects.
    GSMTest() {
        config_.gsm_local_ = "CPD 2";
        config_.gsm_contato_ = "Ana";
    }

    // The order matters. ModemGSM's constructor waits until the link exists or the process ends,
    // so the port name is valid before the sender is built on config_.
    void modem(std::vector<std::string> args = {},
               QEL::GSMModem::Limites limites = QEL::GSMModem::limites_do_servidor) {
        simulador_ = std::make_unique<qeltest::ModemGSM>(dir_.path(), args);
        config_.gsm_porta_ = simulador_->link();
        gsm_ = std::make_unique<QEL::GSMModem>(mapper_, config_, limites);
    }

    // Until the modem has been asked to send a message and not yet got its
    // text.
    bool esperar_mensagem_em_curso() {
        // Polls the command file. std::string::rfind(prefix, 0) == 0 is a prefix test, so this is
        // true while the newest command is AT+CMGS and its text line has not arrived yet.
        return qeltest::wait_for([&] {
            const auto c = simulador_->comandos();
            return !c.empty() && c.back().rfind("AT+CMGS", 0) == 0;
        });
    }

    // Takes its first list by value, so calls can nest, as in mais(mais(a, b), c), without
    // touching the shared configuracao.
    static std::vector<std::string> mais(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The simulator logs a message's text as "SMS " plus the text. This reuses sms() and drops
    // everything up to the tab. For example, "+55...\tX" becomes "SMS X".
    static std::string comando_sms(const std::string& numero, const std::string& status) {
        const std::string linha = sms(numero, status);
        return "SMS " + linha.substr(linha.find('\t') + 1);
    }

    // Declared before simulador_ and gsm_, so it is destroyed after them. Whatever the sender
    // writes to stderr while it shuts down still lands in the file.
    qeltest::CapturaStderr erros_{dir_.file("stderr.txt")};
    std::unique_ptr<qeltest::ModemGSM> simulador_;
    std::unique_ptr<QEL::GSMModem> gsm_;
};

// Of the five recipients, only the two phone numbers subscribed to type 6 are expected to get a
// message. The e-mail address, "+1234567" and the one subscribed only to 5 must get nothing.
TEST_F(GSMTest, EachPhoneRecipientInOrderAfterOneSetUp) {
    destinatario("+5511999990001", {6});
    destinatario("ana@empresa.com.br", {6});
    destinatario("+1234567", {6});
    destinatario("+5511999990002", {6, 5});
    destinatario("+5511999990003", {5});
    modem();
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    // Waits for both messages. Resetting gsm_ before comparing stops the sender, so the files no
    // longer change.
    ASSERT_TRUE(simulador_->esperar_mensagens(2)) << erros_.texto() << simulador_->err();
    gsm_.reset();
    EXPECT_EQ(simulador_->mensagens(), (std::vector<std::string>{sms("+5511999990001", "Falha na rede"),
                                                                  sms("+5511999990002", "Falha na rede")}));
    // One set-up, then an AT+CMGS/text pair per recipient in the order they were stored. There is
    // no second set-up between recipients.
    EXPECT_EQ(simulador_->comandos(), mais(configuracao, {"AT+CMGS=\"+5511999990001\"",
                                                          comando_sms("+5511999990001", "Falha na rede"),
                                                          "AT+CMGS=\"+5511999990002\"",
                                                          comando_sms("+5511999990002", "Falha na rede")}));
    // The simulator reports the line settings the sender opened the port with on its own stderr.
    EXPECT_NE(simulador_->err().find("qelgsmsim: linha 38400 8N1 RTS/CTS\n"), std::string::npos)
        << simulador_->err();
    // A successful run leaves no "Falha" in the captured stderr.
    EXPECT_EQ(erros_.texto().find("Falha"), std::string::npos) << erros_.texto();
}

// The simulator answers ERROR to AT+CMGF=1 once. The later set-up on the same simulator succeeds.
TEST_F(GSMTest, ErrorToTextModeClosesThePortAndTheNextEventStartsOver) {
    destinatario("+5511999990001", {6, 5});
    modem({"--erro", "AT+CMGF=1:1"}, {2s, 15s, 1s});
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    // The failure is reported with the port name, ending in a line feed.
    ASSERT_TRUE(erros_.esperar("Falha ao configurar modem em " + simulador_->link() + "\n")) << erros_.texto();
    ASSERT_TRUE(qeltest::wait_for([&] { return simulador_->err().find("porta fechada") != std::string::npos; }))
        << simulador_->err();
    // Every set-up command up to and including the refused AT+CMGF=1 is recorded. Only the last
    // one, AT+CSCS, is never sent.
    const std::vector<std::string> ate_cmgf(configuracao.begin(), configuracao.end() - 1);
    EXPECT_EQ(simulador_->comandos(), ate_cmgf);
    EXPECT_TRUE(simulador_->mensagens().empty());

    // The next event opens the port again and runs the full set-up from its first command.
    gsm_->event_arrived(equipamento(), Tipos::REDE_OK);
    ASSERT_TRUE(simulador_->esperar_mensagens(1)) << erros_.texto();
    gsm_.reset();
    EXPECT_EQ(simulador_->mensagens(), std::vector<std::string>{sms("+5511999990001", "Rede OK")});
    EXPECT_EQ(simulador_->comandos(),
              mais(mais(ate_cmgf, configuracao),
                   {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Rede OK")}));
    // Both events together produce one set-up failure and no send failure. The recipient of the
    // failed set-up is not reported a second time as a failed send.
    EXPECT_EQ(erros_.contar("Falha ao configurar modem"), 1);
    EXPECT_EQ(erros_.contar("Falha ao enviar mensagem"), 0) << "a failed set-up skips the recipient quietly";
}

// A command waits 2 s and a message's text 15 s in the server. The first
// case runs with those limits; the others with shorter ones, since what they
// show is which limit each exchange waits.
TEST_F(GSMTest, ASilentModemMakesEachCommandWaitItsLimit) {
    // The server's limits: 2 s per command, 15 s for a message's text, and a 5 s pause.
    EXPECT_EQ(QEL::GSMModem::limites_do_servidor.comando, 2s);
    EXPECT_EQ(QEL::GSMModem::limites_do_servidor.texto, 15s);
    EXPECT_EQ(QEL::GSMModem::limites_do_servidor.pausa, 5s);
    // Short limits keep the last two cases fast. Each case's `limite` says which of them the
    // exchange waits.
    const QEL::GSMModem::Limites curtos{500ms, 1500ms, 500ms};
    const struct {
        const char* legenda;
        const char* silencio;
        std::string falha;
        QEL::GSMModem::Limites limites;
        std::chrono::milliseconds limite;
        std::vector<std::string> comandos;
    } cases[] = {
        {"silent to AT: 2 s, then the set-up fails", "AT", "Falha ao configurar modem em ",
         QEL::GSMModem::limites_do_servidor, 2s, {"AT"}},
        {"silent to AT+CMGS: the command's limit", "AT+CMGS", "Falha ao enviar mensagem para +5511999990001\n",
         curtos, curtos.comando, mais(configuracao, {"AT+CMGS=\"+5511999990001\""})},
        {"silent to the text: the text's limit", "SMS", "Falha ao enviar mensagem para +5511999990001\n", curtos,
         curtos.texto,
         mais(configuracao, {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Falha na rede")})},
    };
    destinatario("+5511999990001", {6});
    // Each case gets its own directory, simulator and sender, so the command files of earlier
    // cases do not mix in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        const std::string dir = dir_.file(c.silencio);
        std::filesystem::create_directories(dir);
        qeltest::ModemGSM simulador(dir, {"--silencio", std::string(c.silencio) + ":1"});
        config_.gsm_porta_ = simulador.link();
        QEL::GSMModem gsm(mapper_, config_, c.limites);
        // erros_ spans every case, so only failures counted after `antes` belong to this case.
        const int antes = erros_.contar(c.falha);
        // Timing starts when the event is handed over.
        const auto inicio = Clock::now();
        gsm.event_arrived(equipamento(), Tipos::FALHA_REDE);
        ASSERT_TRUE(qeltest::wait_for([&] { return erros_.contar(c.falha) > antes; }, 40s)) << erros_.texto();
        const auto esperou = Clock::now() - inicio;
        // The wait is at least the chosen limit, minus 100 ms of slack. The upper bound only
        // checks that the sender does not wait far beyond it.
        EXPECT_GE(esperou, c.limite - 100ms);
        EXPECT_LT(esperou, c.limite + 10s);
        // The recorded commands stop exactly at the one the simulator ignored.
        EXPECT_EQ(simulador.comandos(), c.comandos);
        EXPECT_TRUE(simulador.mensagens().empty());
    }
}

// A failed exchange closes the port; the next message waits the pause, then
// sets the modem up again before it is sent.
TEST_F(GSMTest, AfterAFailedExchangeTheModemIsSetUpAgainAfterThePause) {
    // Here the pause (1500 ms) is set to be measurable next to the short text limit.
    const QEL::GSMModem::Limites limites{2s, 1s, 1500ms};
    const struct {
        const char* legenda;
        std::vector<std::string> falha;
        std::vector<std::string> primeiro;  // commands of the failed message
    } cases[] = {
        {"silent to the text", {"--silencio", "SMS:1"},
         {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Falha na rede")}},
        {"ERROR to the text", {"--erro", "SMS:1"},
         {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Falha na rede")}},
        {"ERROR to AT+CMGS", {"--erro", "AT+CMGS:1"}, {"AT+CMGS=\"+5511999990001\""}},
    };
    destinatario("+5511999990001", {6, 5});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        // A fresh directory per case, named falha1, falha2 and so on.
        const std::string dir = dir_.file("falha" + std::to_string(++n));
        std::filesystem::create_directories(dir);
        qeltest::ModemGSM simulador(dir, c.falha);
        config_.gsm_porta_ = simulador.link();
        QEL::GSMModem gsm(mapper_, config_, limites);
        const int antes = erros_.contar("Falha ao enviar mensagem para +5511999990001\n");
        gsm.event_arrived(equipamento(), Tipos::FALHA_REDE);
        // Each failure ends with the same send-failure line for this recipient, whatever the
        // failing step.
        ASSERT_TRUE(qeltest::wait_for(
            [&] { return erros_.contar("Falha ao enviar mensagem para +5511999990001\n") > antes; }, 20s))
            << erros_.texto();
        // The pause is measured from here, once the failure has been reported.
        const auto falhou = Clock::now();
        // The sender closes the port after a failed exchange, and the simulator reports it.
        ASSERT_TRUE(qeltest::wait_for([&] { return simulador.err().find("porta fechada") != std::string::npos; }))
            << simulador.err();
        gsm.event_arrived(equipamento(), Tipos::REDE_OK);
        ASSERT_TRUE(simulador.esperar_mensagens(1)) << erros_.texto();
        // The second message goes out no sooner than the pause after the failure, with 100 ms of
        // slack.
        EXPECT_GE(Clock::now() - falhou, limites.pausa - 100ms);
        EXPECT_EQ(simulador.mensagens(), std::vector<std::string>{sms("+5511999990001", "Rede OK")});
        // Set-up, the failed exchange's commands, a full set-up again, then the new message.
        EXPECT_EQ(simulador.comandos(),
                  mais(mais(mais(configuracao, c.primeiro), configuracao),
                       {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Rede OK")}));
    }
    // The closing note gives the pause in milliseconds, here 1500 from `limites`.
    EXPECT_NE(erros_.texto().find("fechada; o modem sera configurado de novo antes da proxima mensagem, apos 1500 ms"),
              std::string::npos)
        << erros_.texto();
}

// Unplugged between two events, the modem takes the next message as soon as
// it is back; unplugged when a message is due, that one is lost and the one
// after it goes out once the pause has passed. No restart either way.
TEST_F(GSMTest, AModemUnpluggedAndBackTakesTheNextMessage) {
    // Subscribed to the four event types used below.
    destinatario("+5511999990001", {6, 5, 8, 3});
    modem({}, {2s, 2s, 1s});
    const std::string dir = dir_.path();
    // Unplugged only once the sender has read the modem's confirmation.
    const auto confirmados = [&](std::uint64_t n) {
        return qeltest::wait_for([&] { return gsm_->envios().retrato().enviados == n; });
    };
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(confirmados(1)) << erros_.texto();

    // parar() is true only if the process ended and its link is gone.
    ASSERT_TRUE(simulador_->parar());
    // A new simulator in the same directory recreates the same link path, so gsm_porta_ need not
    // change.
    simulador_ = std::make_unique<qeltest::ModemGSM>(dir, std::vector<std::string>{});
    gsm_->event_arrived(equipamento(), Tipos::REDE_OK);
    ASSERT_TRUE(confirmados(2)) << erros_.texto();
    // The disconnect is noticed once, when the next message is due, and reported with the port
    // name.
    EXPECT_EQ(erros_.contar("GSMModem: modem em " + simulador_->link() + " desconectado; a porta sera aberta de novo"),
              1)
        << erros_.texto();

    // With the link gone, opening the port fails with ENOENT. That message is the one lost.
    ASSERT_TRUE(simulador_->parar());
    gsm_->event_arrived(equipamento(), Tipos::BATERIA_BAIXA);
    ASSERT_TRUE(erros_.esperar("GSMModem::init_port(): No such file or directory; port_name=" + simulador_->link()))
        << erros_.texto();
    // Back again, the next event is sent without restarting the sender.
    simulador_ = std::make_unique<qeltest::ModemGSM>(dir, std::vector<std::string>{});
    gsm_->event_arrived(equipamento(), Tipos::COMUNICACAO_FINALIZADA);
    ASSERT_TRUE(confirmados(3)) << erros_.texto();
    // Only the message due while the modem was unplugged counts as a failure.
    EXPECT_EQ(gsm_->envios().retrato().falhas, 1u) << "the message due while unplugged";
    gsm_.reset();
    // The three simulators wrote to the same files, one after the other.
    EXPECT_EQ(simulador_->mensagens(), (std::vector<std::string>{sms("+5511999990001", "Falha na rede"),
                                                                  sms("+5511999990001", "Rede OK"),
                                                                  sms("+5511999990001", "Comunicacao finalizada")}));
    // Each reopening repeats the full set-up before its message.
    EXPECT_EQ(simulador_->comandos(),
              mais(mais(mais(configuracao, {"AT+CMGS=\"+5511999990001\"",
                                            comando_sms("+5511999990001", "Falha na rede")}),
                        mais(configuracao, {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Rede OK")})),
                   mais(configuracao, {"AT+CMGS=\"+5511999990001\"",
                                       comando_sms("+5511999990001", "Comunicacao finalizada")})));
    // Neither outage is reported as a failed send. The lost message shows up only as the init_port
    // error.
    EXPECT_EQ(erros_.contar("Falha ao enviar mensagem"), 0) << erros_.texto();
}

// A port changed in the settings (cfggsm, the e-mail page) is the one the
// next message goes through; the old one is closed.
TEST_F(GSMTest, AChangedPortIsUsedForTheNextMessage) {
    destinatario("+5511999990001", {6, 5});
    modem();
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(simulador_->esperar_mensagens(1)) << erros_.texto();
    const std::string dir = dir_.file("outro");
    std::filesystem::create_directories(dir);
    qeltest::ModemGSM outro(dir, {});
    {
        // The port is changed while holding the settings' lock that config_.lock() returns.
        auto guard = config_.lock();
        config_.gsm_porta_ = outro.link();
    }
    gsm_->event_arrived(equipamento(), Tipos::REDE_OK);
    ASSERT_TRUE(outro.esperar_mensagens(1)) << erros_.texto();
    // Switching ports closes the old one, and its simulator reports it.
    EXPECT_TRUE(qeltest::wait_for([&] { return simulador_->err().find("porta fechada") != std::string::npos; }))
        << simulador_->err();
    gsm_.reset();
    EXPECT_EQ(simulador_->mensagens(), std::vector<std::string>{sms("+5511999990001", "Falha na rede")});
    EXPECT_EQ(outro.mensagens(), std::vector<std::string>{sms("+5511999990001", "Rede OK")});
    // The new port gets its own full set-up before the message.
    EXPECT_EQ(outro.comandos(),
              mais(configuracao, {"AT+CMGS=\"+5511999990001\"", comando_sms("+5511999990001", "Rede OK")}));
    EXPECT_NE(erros_.texto().find("GSMModem: porta do modem alterada de " + simulador_->link() + " para " +
                                  outro.link() + "; a anterior foi fechada"),
              std::string::npos)
        << erros_.texto();
}

// The settings are ISO-8859-1; the modem is told IRA (ASCII) and gets the
// letters without their accents. The simulator refuses a byte above 0x7F
// in a 7-bit set, GSM included, which it starts with.
TEST_F(GSMTest, AccentedTextReachesTheModemInTheAnnouncedCharacterSet) {
    // ISO-8859-1 accented bytes, which the expected line below shows reaching the modem without
    // their accents.
    config_.gsm_local_ = "Sala de M\xe1quinas";
    config_.gsm_contato_ = "Jo\xe3o Concei\xe7\xe3o";
    destinatario("+5511999990001", {6});
    modem();
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(simulador_->esperar_mensagens(1)) << erros_.texto() << simulador_->err();
    gsm_.reset();
    EXPECT_EQ(simulador_->mensagens(),
              std::vector<std::string>{"+5511999990001\t**QEL UPS Server Notificador**\\nNobreak: Nobreak QEL Home "
                                       "600VA Bivolt\\nStatus: Falha na rede\\nLocal: Sala de Maquinas\\n"
                                       "Contato: Joao Conceicao"});
    const auto comandos = simulador_->comandos();
    // The set is announced before the message: AT+CSCS must come before AT+CMGS, and AT+CMGS must
    // be present at all.
    const auto cscs = std::find(comandos.begin(), comandos.end(), "AT+CSCS=\"IRA\"");
    const auto cmgs = std::find(comandos.begin(), comandos.end(), "AT+CMGS=\"+5511999990001\"");
    EXPECT_TRUE(cscs < cmgs && cmgs != comandos.end()) << "the set is announced before the message";
}

TEST_F(GSMTest, EventsArrivingDuringASendingFollowInArrivalOrder) {
    destinatario("+5511999990001", {6, 5, 8});
    // Slows the simulator's replies so the next events arrive while the first message is still
    // under way.
    modem({"--atraso", "700"});
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(esperar_mensagem_em_curso()) << erros_.texto();
    gsm_->event_arrived(equipamento(), Tipos::REDE_OK);
    gsm_->event_arrived(equipamento(), Tipos::BATERIA_BAIXA);
    // Both later events wait in the queue rather than being sent at once.
    EXPECT_EQ(gsm_->pendentes(), 2u) << "queued while the first is being sent";
    // Three messages in a row on a slowed modem take longer, hence the longer limit.
    ASSERT_TRUE(simulador_->esperar_mensagens(3, 40s)) << erros_.texto();
    gsm_.reset();
    // Sent in the order the events arrived.
    EXPECT_EQ(simulador_->mensagens(), (std::vector<std::string>{sms("+5511999990001", "Falha na rede"),
                                                                  sms("+5511999990001", "Rede OK"),
                                                                  sms("+5511999990001", "Bateria baixa")}));
}

TEST_F(GSMTest, SettingsAndAddressesCannotSteerTheModem) {
    // Settings containing a Ctrl-Z byte and CR LF. The expected text keeps the printable part
    // inside the message and drops the control bytes.
    config_.gsm_local_ = "CPD\x1a" "AT+CMGS=\"+5500000000\"\r\n";
    config_.gsm_contato_ = "Ana\x1b";
    // An address carrying CR LF and a further command. It is refused and logged with the control
    // bytes escaped; the next recipient still gets its message.
    destinatario("+5511999990009\r\nAT+CFUN=0", {6});
    destinatario("+5511999990001", {6});
    modem();
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(simulador_->esperar_mensagens(1)) << erros_.texto();
    gsm_.reset();
    EXPECT_EQ(simulador_->mensagens(),
              std::vector<std::string>{"+5511999990001\t**QEL UPS Server Notificador**\\nNobreak: Nobreak QEL Home "
                                       "600VA Bivolt\\nStatus: Falha na rede\\nLocal: CPDAT+CMGS=\"+5500000000\"\\n"
                                       "Contato: Ana"});
    // No command line may contain the injected command or begin with a raw ESC.
    for (const std::string& c : simulador_->comandos()) {
        EXPECT_EQ(c.find("CFUN"), std::string::npos) << c;
        EXPECT_NE(c.rfind("ESC", 0), 0u) << c;
    }
    EXPECT_NE(erros_.texto().find("GSMModem: endereco recusado, contem caractere de controle: "
                                  "\"+5511999990009\\x0D\\x0AAT+CFUN=0\""),
              std::string::npos)
        << erros_.texto();
}

TEST_F(GSMTest, StoppingFinishesTheMessageAndCountsTheEventsLeft) {
    destinatario("+5511999990001", {6, 5, 8});
    // A delay, so the first message is still in progress when the sender is destroyed.
    modem({"--atraso", "500"});
    gsm_->event_arrived(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(esperar_mensagem_em_curso()) << erros_.texto();
    gsm_->event_arrived(equipamento(), Tipos::REDE_OK);
    gsm_->event_arrived(equipamento(), Tipos::BATERIA_BAIXA);
    // Destroying the sender finishes the message under way and reports how many queued events were
    // left unsent.
    gsm_.reset();
    EXPECT_NE(erros_.texto().find("GSMModem: 2 evento(s) nao enviado(s) por SMS ao encerrar"), std::string::npos)
        << erros_.texto();
    // The message under way was written out whole, never cut.
    ASSERT_TRUE(simulador_->esperar_comandos(configuracao.size() + 2)) << erros_.texto();
    // The last command is the complete text, not a part of it.
    EXPECT_EQ(simulador_->comandos().back(), comando_sms("+5511999990001", "Falha na rede"));
}

TEST_F(GSMTest, AMissingPortIsReportedAndTriedAgain) {
    destinatario("+5511999990001", {6});
    destinatario("+5511999990002", {6});
    // A port path that does not exist in the test directory.
    config_.gsm_porta_ = dir_.file("nao-existe");
    QEL::GSMModem gsm(mapper_, config_, {2s, 15s, 1s});
    gsm.event_arrived(equipamento(), Tipos::FALHA_REDE);
    const std::string nota =
        "GSMModem::init_port(): No such file or directory; port_name=" + dir_.file("nao-existe") + "\n";
    // The open is tried once per recipient, so two recipients give two reports for one event.
    ASSERT_TRUE(qeltest::wait_for([&] { return erros_.contar(nota) == 2; })) << erros_.texto();
    // A recipient without a modem is skipped rather than counted as a failed send.
    EXPECT_EQ(erros_.contar("Falha ao enviar mensagem para"), 0) << "a recipient without a modem is skipped";
    // The hint to check gsm.porta appears after each failed open.
    EXPECT_EQ(erros_.contar("GSMModem: confira gsm.porta (comando cfggsm ou pagina de e-mail) e se o modem esta "
                            "ligado; nova tentativa na proxima mensagem\n"),
              2)
        << erros_.texto();
}

} // namespace
