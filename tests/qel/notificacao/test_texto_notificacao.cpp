// The texts of the notices and the checks on outside text, byte for byte
// (ISO-8859-1 letters as single bytes), and the recipient lookups they start
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "qel/notificacao/agenda_reenvio.hpp"
#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/notificacao/gsm_modem.hpp"
#include "qel/notificacao/mail_job.hpp"
#include "qel/report/estado.hpp"
#include "qel/notificacao/destinatarios_fixture.hpp"
#include "qel/notificacao/texto_notificacao.hpp"
#include "torvi/thread_pool.hpp"

namespace {

using namespace QEL::TextoNotificacao;
using QEL::DB::Model::DestinatarioNotificacaoList;
using QEL::UPS::Types::TipoEvento;
using qeltest::at;

// Uses config_ and equipamento() from the report fixture.
class TextoNotificacaoTest : public qeltest::ReportTest {};

TEST_F(TextoNotificacaoTest, MailBodyHeaderThenTheStateReport) {
    config_.gsm_local_ = "Sala dos servidores";
    config_.gsm_contato_ = "Jo\xe3o (ramal 21)";
    const Equipamento e = equipamento();
    // at() turns the text into the time the header must print.
    const std::string corpo = corpo_email(e, QEL::UPS::Types::FALHA_REDE, config_, at("2024-03-05 14:05:09"));

    std::ostringstream relatorio;
    // The body must end with the state report exactly as Estado::print writes it, so the report is
    // rendered the same way here.
    QEL::Report::Estado::print(relatorio, e, config_, 0);
    // The hour stays 24-hour with the suffix appended ("14:05:09 PM"). The 82 asterisks are
    // followed by a space.
    const std::string esperado =
        "\n"
        ">>>>>>>>>>>>>>>>>>> QEL Vigilux 3.0 - Notificador <<<<<<<<<<<<<<<<<<<<<<<\n"
        "\n"
        "Status: Falha na rede\n"
        "Localiza\xe7\xe3o : Sala dos servidores\n"
        "Contato: Jo\xe3o (ramal 21)\n"
        "Data do sistema : 05/03/2024\n"
        "Hora do sistema : 14:05:09 PM\n"
        "\n"
        "QEL Equipamentos Eletr\xf4nicos - https://www.qel.example.com\n"
        "Copyright (c) QEL Equipamentos Eletr\xf4nicos. Todos os direitos reservados.\n"
        "Tecnologia 100% Nacional ! \n"
        "**********************************************************************************"
        " \n"
        "\n" +
        relatorio.str();
    EXPECT_EQ(corpo, esperado);
    // Counted over the whole body, so the report part must hold no asterisk either.
    EXPECT_EQ(std::count(corpo.begin(), corpo.end(), '*'), 82);
    EXPECT_NE(relatorio.str().find("Identificacao do equipamento:\n  Modelo: "), std::string::npos);
    // This constant holds the single-byte form; the mail test compares the server's UTF-8 reading
    // of it.
    EXPECT_STREQ(assunto_email, "QEL UPS Server - Notifica\xe7\xe3o");
}

TEST_F(TextoNotificacaoTest, MailBodyNamesEachEventType) {
    const Equipamento e = equipamento();
    // Types 1 to 13, each expected on its own Status line, with tipo_evento_text_map indexed by
    // the type's number.
    for (int tipo = 1; tipo <= 13; ++tipo) {
        const std::string corpo = corpo_email(e, static_cast<TipoEvento>(tipo), config_, at("2024-01-01 00:00:00"));
        EXPECT_NE(corpo.find(std::string("\nStatus: ") + QEL::UPS::Types::tipo_evento_text_map[tipo] + "\n"),
                  std::string::npos)
            << tipo;
    }
}

TEST(TextoNotificacao, TimeAsTheCLocaleWritesIt) {
    const struct {
        const char* quando;
        const char* hora;
    } cases[] = {
        {"2024-01-01 00:00:00", "00:00:00 AM"}, {"2024-01-01 09:07:05", "09:07:05 AM"},
        {"2024-01-01 11:59:59", "11:59:59 AM"}, {"2024-01-01 12:00:00", "12:00:00 PM"},
        {"2024-01-01 23:05:09", "23:05:09 PM"},
    };
    // Only the suffix follows the clock: AM before 12:00, PM from 12:00 on. For example, 23:05:09
    // stays 23 and gets PM.
    for (const auto& c : cases) EXPECT_EQ(hora_c(at(c.quando)), c.hora) << c.quando;
}

TEST(TextoNotificacao, SmsTextEndsWithItsOnlyCtrlZ) {
    const struct {
        const char* legenda;
        std::string descricao, local, contato, esperado;
    } cases[] = {
        {"plain", "Nobreak QEL 1200", "CPD", "Ana",
         "**QEL UPS Server Notificador**\nNobreak: Nobreak QEL 1200\nStatus: Falha na rede\nLocal: CPD\n"
         "Contato: Ana\x1a"},
        {"Ctrl-Z and ESC in the settings cannot end or cancel the message", "Nobreak",
         "CPD\x1a" "AT+CMGS=\"+5500000000\"", "Ana\x1b",
         "**QEL UPS Server Notificador**\nNobreak: Nobreak\nStatus: Falha na rede\n"
         "Local: CPDAT+CMGS=\"+5500000000\"\nContato: Ana\x1a"},
        {"line breaks and other control bytes dropped, accents kept", "Nobreak\r\n", "Sala\r\n2\t",
         "Jo\xe3o\x7f",
         "**QEL UPS Server Notificador**\nNobreak: Nobreak\nStatus: Falha na rede\nLocal: Sala2\n"
         "Contato: Jo\xe3o\x1a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        const std::string texto = texto_sms(c.descricao, QEL::UPS::Types::FALHA_REDE, c.local, c.contato);
        EXPECT_EQ(texto, c.esperado);
        // The only Ctrl-Z is the final one that ends the text, and no ESC survives to cancel it.
        EXPECT_EQ(std::count(texto.begin(), texto.end(), '\x1a'), 1);
        EXPECT_EQ(texto.find('\x1b'), std::string::npos);
    }
    // The number is quoted and the command ends in CR LF.
    EXPECT_EQ(comando_cmgs("+5511999998888"), "AT+CMGS=\"+5511999998888\"\r\n");
}

// Every letter of Portuguese loses its accent, nothing above 0x7E is left.
TEST(TextoNotificacao, SmsTextInPlainAscii) {
    const struct {
        std::string latin1, ascii;
    } cases[] = {
        {"Local: Sala de M\xe1quinas\nContato: Jo\xe3o Concei\xe7\xe3o\x1a",
         "Local: Sala de Maquinas\nContato: Joao Conceicao\x1a"},
        {"\xc1\xc0\xc2\xc3\xc9\xca\xcd\xd3\xd4\xd5\xda\xdc\xc7 \xe1\xe0\xe2\xe3\xe9\xea\xed\xf3\xf4\xf5\xfa\xfc\xe7",
         "AAAAEEIOOOUUC aaaaeeiooouuc"},
        {"1\xba andar, 2\xaa sala, 30\xb0" "C, \xc6\xdf\xf1", "1o andar, 2a sala, 30oC, AEssn"},
        {"sem nada a mudar: @$_{}[]~\\", "sem nada a mudar: @$_{}[]~\\"},
        {"\x80\x9f\xa4", "???"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string ascii = texto_ira(c.latin1);
        EXPECT_EQ(ascii, c.ascii) << visivel(c.latin1);
        // Checks the high bit of every output byte.
        EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char b) { return (b & 0x80) == 0; }));
    }
}

// Bytes below 0x20 and 0x7F count as control bytes; single-byte accented letters do not. visivel
// writes each control byte as \x with two uppercase hex digits.
TEST(TextoNotificacao, ControlCharacters) {
    const struct {
        std::string texto;
        bool tem;
        std::string limpo, visivel;
    } cases[] = {
        {"monitor@example.com", false, "monitor@example.com", "monitor@example.com"},
        {"a@b.c\r\nRCPT TO:<x@y.z>", true, "a@b.cRCPT TO:<x@y.z>", "a@b.c\\x0D\\x0ARCPT TO:<x@y.z>"},
        {"tab\there", true, "tabhere", "tab\\x09here"},
        {"ctrl-z\x1a", true, "ctrl-z", "ctrl-z\\x1A"},
        {"del\x7f", true, "del", "del\\x7F"},
        {"Jo\xe3o", false, "Jo\xe3o", "Jo\xe3o"},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tem_controle(c.texto), c.tem) << c.visivel;
        EXPECT_EQ(sem_controle(c.texto), c.limpo) << c.visivel;
        EXPECT_EQ(visivel(c.texto), c.visivel);
    }
}

TEST(TextoNotificacao, LoginMethodSetting) {
    using QEL::MailJob;
    const struct {
        const char* valor;
        MailJob::MetodoLogin metodo;
    } cases[] = {
        {"login", MailJob::AUTH_LOGIN}, {"cram-md5", MailJob::AUTH_CRAM_MD5}, {"", MailJob::SEM_AUTENTICACAO},
        {"LOGIN", MailJob::SEM_AUTENTICACAO}, {"plain", MailJob::SEM_AUTENTICACAO},
        {"login ", MailJob::SEM_AUTENTICACAO},
    };
    // The match is exact and case-sensitive. Upper case, a trailing space or an unknown name all
    // mean no authentication.
    for (const auto& c : cases) EXPECT_EQ(MailJob::get_login_method(c.valor), c.metodo) << '"' << c.valor << '"';
}

TEST(TextoNotificacao, PhoneNumbers) {
    const struct {
        const char* endereco;
        bool telefone;
    } cases[] = {
        {"+5511999998888", true},  {"+12345678", true},          {"+1234567", false},
        {"5511999998888", false},  {"+55 11 99999 8888", false}, {"+5511999998888\n", false},
        {"+5511999998888\nAT+CMGS=\"+1\"", false},                {"x\n+5511999998888", false},
        {"admin@qel.com.br", false}, {"", false},
    };
    // Only '+' followed by digits is a phone number: "+12345678" passes, "+1234567" fails, and a
    // space, a newline or a missing '+' also fails.
    for (const auto& c : cases) EXPECT_EQ(QEL::GSMModem::eh_telefone(c.endereco), c.telefone) << visivel(c.endereco);
}

// Recipients with their subscriptions, for the lookups of both senders.
class DestinatariosTest : public qeltest::NotificacaoTest {};

TEST_F(DestinatariosTest, SubscribedAddressesInRowOrderInOneStatement) {
    destinatario("+5511999990001", {6, 5});
    destinatario("ana@empresa.com.br", {6});
    destinatario("bia@empresa.com.br", {5});
    destinatario("admin@localhost", {6});
    destinatario("ana@empresa.com.br", {6, 8});
    destinatario("Carlos <carlos@empresa.com.br>", {8, 6});
    destinatario("192.168.0.10:162", {6});
    destinatario("+5511999990002", {6});

    // Cleared so that only the lookup's statements are counted.
    statements_.clear();
    const std::vector<std::string> todos = DestinatarioNotificacaoList::enderecos_inscritos(mapper_, 6);
    EXPECT_EQ(statements_.size(), 1u) << "one statement whatever the number of recipients";
    // Rows come in insertion order. The second ana row adds nothing, bia (only 5) is left out, and
    // Carlos counts with his types in either order.
    EXPECT_EQ(todos, (std::vector<std::string>{"+5511999990001", "ana@empresa.com.br", "admin@localhost",
                                               "Carlos <carlos@empresa.com.br>", "192.168.0.10:162",
                                               "+5511999990002"}));

    Torvi::ThreadPool pool(1);
    DestinatarioNotificacaoList lista(pool, mapper_, config_, {});
    const struct {
        TipoEvento tipo;
        std::vector<std::string> emails;
    } cases[] = {
        {QEL::UPS::Types::FALHA_REDE, {"ana@empresa.com.br", "Carlos <carlos@empresa.com.br>"}},
        {QEL::UPS::Types::REDE_OK, {"bia@empresa.com.br"}},
        {QEL::UPS::Types::BATERIA_BAIXA, {"ana@empresa.com.br", "Carlos <carlos@empresa.com.br>"}},
        {QEL::UPS::Types::BATERIA_OK, {}},
    };
    // The mail lookup keeps only the mail addresses: the phone numbers, admin@localhost and the
    // host:port row are dropped. BATERIA_OK has no subscriber.
    for (const auto& c : cases) EXPECT_EQ(lista.get_enderecos_notificacao(c.tipo), c.emails) << c.tipo;
}

TEST(AgendaReenvio, PausesGrowAndEnd) {
    using namespace std::chrono_literals;
    Torvi::ThreadPool pool(1);
    QEL::AgendaReenvio agenda(pool, {30s, 120s});
    // Attempts are counted from 1. Attempt 0 or any attempt past the list gets no pause, meaning
    // no further retry.
    EXPECT_EQ(agenda.pausa(1), std::optional<std::chrono::milliseconds>(30s));
    EXPECT_EQ(agenda.pausa(2), std::optional<std::chrono::milliseconds>(120s));
    EXPECT_EQ(agenda.pausa(3), std::nullopt);
    EXPECT_EQ(agenda.pausa(0), std::nullopt);
    EXPECT_EQ(agenda.pendentes(), 0u);
    EXPECT_EQ(QEL::AgendaReenvio::pausas_padrao(), (QEL::AgendaReenvio::Pausas{30s, 120s}));
}

} // namespace
