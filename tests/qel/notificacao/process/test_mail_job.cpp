// The e-mail notifier against a real SMTP server (aiosmtpd) on the test's
// loopback: the three connection modes with a CA of the test, the login
// methods, one session per event, the message as the server received it,
// retries, and what must be refused.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <regex>

#include <filesystem>
#include <memory>

#include "pares.hpp"
#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/notificacao/destinatarios_fixture.hpp"
#include "qel/notificacao/texto_notificacao.hpp"
#include "torvi/thread_pool.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::DB::Model::DestinatarioNotificacaoList;
using qeltest::Recebida;
using qeltest::ServidorSMTP;
namespace Tipos = QEL::UPS::Types;

// The notice's subject as the test server reports it after reading the header, in UTF-8 bytes; the
// notifier's own constant assunto_email holds the single-byte form, as the text test checks.
const std::string assunto_utf8 = "QEL UPS Server - Notifica\xc3\xa7\xc3\xa3o";

// Fixture with a plain, unauthenticated SMTP setup aimed at the loopback test server. Each test
// edits config_ before calling notificador(), then sends events and reads back what the server and
// the log recorded.
class EmailTest : public qeltest::NotificacaoTest {
protected:
    // dir_ belongs to the base fixture, so it exists before ca_ and erros_ use it. SSL_CERT_FILE
    // points at the test CA for the fixture's whole life, so the notifier's TLS checks trust only
    // certificates that CA issued.
    EmailTest() : ca_(dir_.path()), cert_file_("SSL_CERT_FILE", dir_.file("ca.pem")) {
        config_.smtp_servidor_ = "localhost";
        config_.smtp_porta_ = ServidorSMTP::porta;
        // 0 means plain SMTP. The cases below show that 2 means STARTTLS and any other value means
        // TLS from the first byte.
        config_.smtp_usar_ssl_ = 0;
        // An empty method asks for no AUTH at all, as LoginMethodSetting also checks.
        config_.smtp_metodo_login_ = "";
        config_.smtp_login_ = "monitor";
        // The space and '@' must pass through both login methods intact; the servers below are
        // given the same password.
        config_.smtp_senha_ = "s3nh@ forte";
        config_.smtp_remetente_ = "nobreak@empresa.com.br";
        config_.gsm_local_ = "Sala dos servidores";
        // A single Latin-1 byte, which the body test expects to arrive unchanged.
        config_.gsm_contato_ = "Jo\xe3o";
    }

    // ASSERT in SetUp stops the test before any server starts without certificates.
    void SetUp() override { ASSERT_TRUE(ca_.gerar()); }

    // A server in a directory of its own; `certificado` names the pair it
    // presents in the TLS modes.
    std::unique_ptr<ServidorSMTP> servidor(const std::string& nome, const std::string& modo,
                                           std::vector<std::string> extra = {},
                                           const std::string& certificado = "servidor") {
        // Each server records its messages and events in its own directory, so cases run in one
        // test never mix their records.
        const std::string dir = dir_.file(nome);
        std::filesystem::create_directories(dir);
        std::vector<std::string> args = {"--modo", modo, "--cert", ca_.cert(certificado), "--chave",
                                         ca_.chave(certificado)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto s = std::make_unique<ServidorSMTP>(dir, args);
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void. A server that failed to start is reported with its stderr, and the test goes on.
        EXPECT_TRUE(s->pronto()) << s->err();
        return s;
    }

    // The notifier with its own pool (one worker, so jobs run in event
    // order) and retry pauses.
    void notificador(std::vector<std::chrono::milliseconds> pausas = {}) {
        // One worker means one job at a time, in the order the events were queued.
        pool_ = std::make_unique<Torvi::ThreadPool>(1);
        // Each pause is the wait before one more attempt. With {100ms, 300ms}, for example, an
        // event gets three attempts in all, which FailuresThatMayPassAreTriedAgainThenLoggedOnce
        // counts.
        lista_ = std::make_unique<DestinatarioNotificacaoList>(*pool_, mapper_, config_, pausas);
    }

    // Lets queued and waiting jobs end (those waiting are abandoned).
    void encerrar() {
        // The list goes first because it was built on *pool_. The pool is destroyed only
        // afterwards, while nothing refers to it.
        lista_.reset();
        pool_.reset();
    }

    std::vector<std::string> linhas_smtp() {
        std::vector<std::string> linhas;
        for (const std::string& m : mensagens_log())
            if (m.rfind("SMTP: ", 0) == 0) linhas.push_back(m);
        return linhas;
    }

    // Polls until at least n SMTP rows exist, not exactly n. It returns false once limite passes.
    bool esperar_log(std::size_t n, std::chrono::milliseconds limite = 20s) {
        return qeltest::wait_for([&] { return linhas_smtp().size() >= n; }, limite);
    }

    // Declared before cert_file_ and erros_, so the CA exists before anything refers to its files.
    qeltest::CaTeste ca_;
    qeltest::ScopedEnv cert_file_;
    // Catches standard error in a file for the fixture's life; tests read it with texto(),
    // esperar() and contar().
    qeltest::CapturaStderr erros_{dir_.file("stderr.txt")};
    // Both stay null until notificador() and again after encerrar().
    std::unique_ptr<Torvi::ThreadPool> pool_;
    std::unique_ptr<DestinatarioNotificacaoList> lista_;
};

// Columns: oferecido is the AUTH list the server advertises, metodo is the setting, tls is the
// expected flag on the received message, and mecanismo is the AUTH the server must log.
TEST_F(EmailTest, PlainTlsAndStarttlsWithEachLoginMethod) {
    const struct {
        const char* legenda;
        const char* modo;
        int usar_ssl;
        const char* oferecido;
        const char* metodo;
        bool tls;
        const char* mecanismo;  // "" without authentication
    } cases[] = {
        {"plain, no login", "plain", 0, "LOGIN,CRAM-MD5", "", false, ""},
        {"plain, AUTH LOGIN", "plain", 0, "LOGIN,CRAM-MD5", "login", false, "LOGIN"},
        {"TLS from the first byte, AUTH LOGIN", "tls", 1, "LOGIN", "login", true, "LOGIN"},
        {"TLS for any value but 0 and 2, CRAM-MD5", "tls", 7, "CRAM-MD5", "cram-md5", true, "CRAM-MD5"},
        {"STARTTLS, CRAM-MD5", "starttls", 2, "LOGIN,CRAM-MD5", "cram-md5", true, "CRAM-MD5"},
        {"STARTTLS, AUTH LOGIN", "starttls", 2, "LOGIN", "login", true, "LOGIN"},
    };
    // Subscribed to type 6, the number DestinatariosTest shows FALHA_REDE is matched against.
    destinatario("ana@empresa.com.br", {6});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        config_.smtp_usar_ssl_ = c.usar_ssl;
        config_.smtp_metodo_login_ = c.metodo;
        // A fresh server per case, in caso1, caso2 and so on. It accepts only this login and
        // password.
        auto s = servidor("caso" + std::to_string(++n), c.modo,
                          {"--auth", c.oferecido, "--usuario", "monitor", "--senha", "s3nh@ forte"});
        // A new notifier per case, built after config_ was changed for that case.
        notificador();
        lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
        ASSERT_TRUE(s->esperar_mensagens(1)) << erros_.texto() << s->err();
        // Stops the notifier before reading the server's records, so the session has ended.
        encerrar();
        const auto recebidas = s->mensagens();
        ASSERT_EQ(recebidas.size(), 1u);
        EXPECT_EQ(recebidas[0].tls, c.tls);
        EXPECT_EQ(recebidas[0].rcpt_tos, std::vector<std::string>{"ana@empresa.com.br"});
        const auto auths = s->eventos("auth");
        // A non-empty mecanismo means exactly one AUTH exchange with that mechanism is expected.
        if (*c.mecanismo) {
            ASSERT_EQ(auths.size(), 1u);
            EXPECT_EQ(auths[0]->getValue<std::string>("mecanismo"), c.mecanismo);
            EXPECT_EQ(recebidas[0].autenticado, "monitor");
        } else {
            EXPECT_TRUE(auths.empty()) << "no login was asked for";
            EXPECT_EQ(recebidas[0].autenticado, "");
        }
        const auto conexoes = s->eventos("conexao");
        ASSERT_EQ(conexoes.size(), 1u);
        // The connection event is TLS only in "tls" mode. A STARTTLS session starts in clear text,
        // yet its message still arrives with tls true.
        EXPECT_EQ(conexoes[0]->getValue<bool>("tls"), std::string(c.modo) == "tls");
        // Stopped before the next case, which reuses the same port, ServidorSMTP::porta.
        s->parar();
    }
    // gtest evaluates the streamed text only when the check fails, so front() is reached only with
    // a non-empty list.
    EXPECT_TRUE(linhas_smtp().empty()) << linhas_smtp().front();
}

// The time the notice carries, read back from its body.
boost::posix_time::ptime hora_do_corpo(const std::string& corpo) {
    // Returns not_a_date_time when the body has no date and time lines. The hour is already 0–23,
    // so the AM/PM group is matched but not used.
    std::smatch m;
    const std::regex re("Data do sistema : (\\d\\d)/(\\d\\d)/(\\d{4})\nHora do sistema : (\\d\\d):(\\d\\d):(\\d\\d) "
                          "(AM|PM)\n");
    if (!std::regex_search(corpo, m, re)) return boost::posix_time::ptime();
    // Groups 3, 2 and 1 are year, month and day. For example, "05/03/2024" with "14:05:09 PM"
    // gives 2024-03-05 14:05:09.
    const boost::gregorian::date d(std::stoi(m[3].str()), std::stoi(m[2].str()), std::stoi(m[1].str()));
    return boost::posix_time::ptime(d, boost::posix_time::hours(std::stoi(m[4].str())) +
                                           boost::posix_time::minutes(std::stoi(m[5].str())) +
                                           boost::posix_time::seconds(std::stoi(m[6].str())));
}

TEST_F(EmailTest, OneSessionCarriesEveryMessageOfTheEventAsWritten) {
    destinatario("ana@empresa.com.br", {6});
    // A phone number is left to SMS, so it gets no mail. dan, subscribed only to 5, gets nothing
    // for this event.
    destinatario("+5511999990001", {6});
    destinatario("Carlos Silva <carlos@empresa.com.br>", {6});
    destinatario("bia@empresa.com.br", {6, 5});
    destinatario("dan@empresa.com.br", {5});
    auto s = servidor("smtp", "plain");
    notificador();
    // second_clock has one-second steps, and the body also carries whole seconds, so inclusive
    // bounds around the send cannot miss.
    const auto antes = boost::posix_time::second_clock::local_time();
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(s->esperar_mensagens(3)) << erros_.texto();
    encerrar();
    const auto depois = boost::posix_time::second_clock::local_time();

    const std::vector<Recebida> recebidas = s->mensagens();
    ASSERT_EQ(recebidas.size(), 3u);
    EXPECT_EQ(s->eventos("conexao").size(), 1u);
    const std::vector<std::vector<std::string>> rcpt = {
        {"ana@empresa.com.br"}, {"carlos@empresa.com.br"}, {"bia@empresa.com.br"}};
    // The envelope recipient is the bare address, while the To header keeps a display name or
    // wraps a bare address in angle brackets.
    const std::vector<std::string> para = {"<ana@empresa.com.br>", "Carlos Silva <carlos@empresa.com.br>",
                                           "<bia@empresa.com.br>"};
    for (std::size_t i = 0; i < recebidas.size(); ++i) {
        SCOPED_TRACE(i);
        const Recebida& r = recebidas[i];
        EXPECT_EQ(r.sessao, 1);
        EXPECT_EQ(r.rcpt_tos, rcpt[i]);
        EXPECT_EQ(r.para, para[i]);
        EXPECT_EQ(r.mail_from, "nobreak@empresa.com.br");
        EXPECT_EQ(r.assunto, assunto_utf8);
        EXPECT_EQ(r.content_type, "text/plain");
        EXPECT_EQ(r.charset, "iso-8859-1");
        EXPECT_EQ(r.cte, "quoted-printable");
        // The body survives the transfer encoding byte for byte: accents,
        // the trailing spaces, the 83-character line.
        const auto hora = hora_do_corpo(r.corpo);
        ASSERT_FALSE(hora.is_not_a_date_time()) << r.corpo;
        EXPECT_GE(hora, antes);
        EXPECT_LE(hora, depois);
        // Rendering with the time read back checks every other byte of the body exactly.
        EXPECT_EQ(r.corpo, QEL::TextoNotificacao::corpo_email(equipamento(), Tipos::FALHA_REDE, config_, hora));
        EXPECT_NE(r.corpo.find("\nLocaliza\xe7\xe3o : Sala dos servidores\nContato: Jo\xe3o\n"), std::string::npos);
        // 82 asterisks and a space make an 83-character line. Quoted-printable has to split it
        // with soft breaks and must keep the trailing spaces; the decoded body must rejoin both
        // exactly.
        EXPECT_NE(r.corpo.find("\nTecnologia 100% Nacional ! \n" + std::string(82, '*') + " \n\n"),
                  std::string::npos);
    }
    // Skipping the phone number is not a failure, so no SMTP row is written.
    EXPECT_TRUE(linhas_smtp().empty());
}

TEST_F(EmailTest, EventsWithoutRecipientsOpenNoSession) {
    // ana is subscribed only to 5 and the phone only to 6, so FALHA_REDE has no e-mail recipient.
    destinatario("ana@empresa.com.br", {5});
    destinatario("+5511999990001", {6});
    auto s = servidor("smtp", "plain");
    notificador();
    // One worker, so jobs run in event order: had the first event opened a
    // session, it would be session 1.
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    lista_->send_mail_evento(equipamento(), Tipos::REDE_OK);
    ASSERT_TRUE(s->esperar_mensagens(1));
    encerrar();
    ASSERT_EQ(s->mensagens().size(), 1u);
    EXPECT_EQ(s->mensagens()[0].sessao, 1);
    // The only message is REDE_OK's, sent in the first session opened.
    EXPECT_NE(s->mensagens()[0].corpo.find("\nStatus: Rede OK\n"), std::string::npos);
    EXPECT_EQ(s->eventos("conexao").size(), 1u);
}

TEST_F(EmailTest, ARefusedRecipientIsLoggedOnceAndTheOthersStillGo) {
    destinatario("ana@empresa.com.br", {6});
    destinatario("bia@empresa.com.br", {6});
    destinatario("carlos@empresa.com.br", {6});
    auto s = servidor("smtp", "plain", {"--recusar", "bia@empresa.com.br"});
    // Pauses are given so that a retry would be possible; the checks below show none happens for a
    // refused recipient.
    notificador({100ms, 200ms});
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(s->esperar_mensagens(2)) << erros_.texto();
    // Two messages arriving does not prove the log row is written yet, so it is awaited on its
    // own.
    ASSERT_TRUE(esperar_log(1));
    EXPECT_EQ(lista_->reenvios_pendentes(), 0u);
    encerrar();
    const auto recebidas = s->mensagens();
    ASSERT_EQ(recebidas.size(), 2u);
    EXPECT_EQ(recebidas[0].rcpt_tos, std::vector<std::string>{"ana@empresa.com.br"});
    EXPECT_EQ(recebidas[1].rcpt_tos, std::vector<std::string>{"carlos@empresa.com.br"});
    // The refusal of bia ends neither the session nor the sending; carlos still goes in the same
    // session.
    EXPECT_EQ(recebidas[1].sessao, recebidas[0].sessao);
    EXPECT_EQ(s->eventos("conexao").size(), 1u) << "not tried again";
    const auto linhas = linhas_smtp();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_NE(linhas[0].find("<bia@empresa.com.br>"), std::string::npos) << linhas[0];
    EXPECT_NE(linhas[0].find("550"), std::string::npos) << linhas[0];
    // The row is also written to standard error, with the same text followed by a newline.
    EXPECT_NE(erros_.texto().find(linhas[0] + "\n"), std::string::npos) << "also on standard error";
}

TEST_F(EmailTest, ServerDownThenUpBeforeTheRetry) {
    destinatario("ana@empresa.com.br", {6});
    // The SMTP server starts after the first failure; on a loaded machine
    // Python takes seconds to listen, so the last retry leaves it 11.5 s.
    notificador({1500ms, 10000ms});
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(erros_.esperar("nova tentativa em 1500 ms")) << erros_.texto();
    // The job says so, then joins the agenda.
    EXPECT_TRUE(qeltest::wait_for([&] { return lista_->reenvios_pendentes() == 1u; }, 1s))
        << lista_->reenvios_pendentes();
    EXPECT_TRUE(linhas_smtp().empty()) << "a failure that will be tried again is not final";
    auto s = servidor("smtp", "plain");
    // 15 s covers the last retry at 11.5 s and the time the server takes to start.
    ASSERT_TRUE(s->esperar_mensagens(1, 15s)) << erros_.texto();
    encerrar();
    // Indexing [0] is guarded by the ASSERT above, which needs at least one message.
    EXPECT_EQ(s->mensagens()[0].rcpt_tos, std::vector<std::string>{"ana@empresa.com.br"});
    EXPECT_TRUE(linhas_smtp().empty());
}

TEST_F(EmailTest, FailuresThatMayPassAreTriedAgainThenLoggedOnce) {
    const struct {
        const char* legenda;
        bool servidor_no_ar;
        const char* senha;
        const char* trecho;  // of the final log row
        std::size_t conexoes;
    } cases[] = {
        {"server down", false, "s3nh@ forte", "Connection refused", 0},
        {"login refused", true, "errada", "AUTH LOGIN recusou usuario ou senha", 3},
    };
    destinatario("ana@empresa.com.br", {6});
    config_.smtp_metodo_login_ = "login";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        config_.smtp_senha_ = c.senha;
        std::unique_ptr<ServidorSMTP> s;
        if (c.servidor_no_ar)
            s = servidor("caso" + std::to_string(++n), "plain",
                         {"--auth", "LOGIN", "--usuario", "monitor", "--senha", "s3nh@ forte", "--exigir-auth"});
        // Rows and "nova tentativa" notes pile up across cases, so each case counts only the
        // growth from these baselines.
        const std::size_t antes = linhas_smtp().size();
        const int notas = erros_.contar("nova tentativa");
        notificador({100ms, 300ms});
        lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
        ASSERT_TRUE(esperar_log(antes + 1)) << erros_.texto();
        EXPECT_EQ(lista_->reenvios_pendentes(), 0u);
        encerrar();
        const auto linhas = linhas_smtp();
        ASSERT_EQ(linhas.size(), antes + 1) << "one row for the final failure only";
        EXPECT_NE(linhas.back().find(c.trecho), std::string::npos) << linhas.back();
        // Two pauses give two notes for the retries, plus the first attempt: three tries, then one
        // final row.
        EXPECT_EQ(erros_.contar("nova tentativa") - notas, 2) << "three attempts in all";
        if (s) {
            EXPECT_EQ(s->eventos("conexao").size(), c.conexoes);
            EXPECT_TRUE(s->mensagens().empty());
        }
    }
}

TEST_F(EmailTest, CertificatesThatDoNotProveTheServerAreRefused) {
    const struct {
        const char* legenda;
        const char* modo;
        int usar_ssl;
        const char* certificado;
    } cases[] = {
        {"TLS, certificate for another name", "tls", 1, "nome-errado"},
        {"STARTTLS, certificate for another name", "starttls", 2, "nome-errado"},
        {"TLS, certificate from a CA nobody trusts", "tls", 1, "ca-desconhecida"},
        {"STARTTLS, certificate from a CA nobody trusts", "starttls", 2, "ca-desconhecida"},
    };
    destinatario("ana@empresa.com.br", {6});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        config_.smtp_usar_ssl_ = c.usar_ssl;
        auto s = servidor("caso" + std::to_string(++n), c.modo, {}, c.certificado);
        const std::size_t antes = linhas_smtp().size();
        notificador({100ms, 200ms});
        lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
        ASSERT_TRUE(esperar_log(antes + 1)) << erros_.texto();
        // The failure is final at once, even though pauses were given.
        EXPECT_EQ(lista_->reenvios_pendentes(), 0u) << "a certificate does not change by waiting";
        encerrar();
        EXPECT_TRUE(s->mensagens().empty());
        EXPECT_EQ(linhas_smtp().size(), antes + 1);
        EXPECT_NE(linhas_smtp().back().find("certif"), std::string::npos) << linhas_smtp().back();
        s->parar();
    }
    // Across all four cases, no retry note was written.
    EXPECT_EQ(erros_.contar("nova tentativa"), 0);
}

TEST_F(EmailTest, StarttlsAskedForButNotOfferedSendsNothing) {
    destinatario("ana@empresa.com.br", {6});
    // 2 asks for STARTTLS, but a server in "plain" mode does not advertise it.
    config_.smtp_usar_ssl_ = 2;
    auto s = servidor("smtp", "plain");
    notificador({100ms});
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(esperar_log(1)) << erros_.texto();
    encerrar();
    EXPECT_EQ(linhas_smtp(), std::vector<std::string>{"SMTP: o servidor localhost nao oferece STARTTLS "
                                                      "(smtp.usar-ssl = 2)"});
    // One connection, no retry although a pause was given, and nothing sent.
    EXPECT_EQ(s->eventos("conexao").size(), 1u);
    EXPECT_TRUE(s->mensagens().empty());
}

TEST_F(EmailTest, ControlCharactersNeverReachTheDialogue) {
    // The CR LF would inject a second RCPT TO if it reached the dialogue.
    destinatario("ana@empresa.com.br\r\nRCPT TO:<intruso@fora.com>", {6});
    destinatario("bia@empresa.com.br", {6});
    auto s = servidor("smtp", "plain");
    notificador();
    lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
    ASSERT_TRUE(s->esperar_mensagens(1)) << erros_.texto();
    encerrar();
    EXPECT_EQ(s->mensagens()[0].rcpt_tos, std::vector<std::string>{"bia@empresa.com.br"});
    // The refused address is logged with its control bytes shown as \xHH, and bia is still sent.
    EXPECT_EQ(linhas_smtp(), std::vector<std::string>{
                                 "SMTP: endereco recusado antes do envio, contem caractere de controle: "
                                 "\"ana@empresa.com.br\\x0D\\x0ARCPT TO:<intruso@fora.com>\""});

    const struct {
        const char* legenda;
        // A pointer to a string member of Config, so one loop can corrupt any of the four settings
        // in turn.
        std::string QEL::Server::Config::*ajuste;
        std::string valor;
        std::string linha;
    } cases[] = {
        {"sender", &QEL::Server::Config::smtp_remetente_, "nobreak@empresa.com.br>\r\nRCPT TO:<intruso@fora.com",
         "SMTP: configuracao recusada, smtp.remetente (\"nobreak@empresa.com.br>\\x0D\\x0ARCPT "
         "TO:<intruso@fora.com\") contem caractere de controle; nenhuma mensagem enviada. Corrija a configuracao."},
        {"user name", &QEL::Server::Config::smtp_login_, "monitor\nQUIT",
         "SMTP: configuracao recusada, smtp.login (\"monitor\\x0AQUIT\") contem caractere de controle; nenhuma "
         "mensagem enviada. Corrija a configuracao."},
        {"password, never shown", &QEL::Server::Config::smtp_senha_, "segredo\r\n",
         "SMTP: configuracao recusada, smtp.senha contem caractere de controle; nenhuma mensagem enviada. "
         "Corrija a configuracao."},
        {"server", &QEL::Server::Config::smtp_servidor_, "localhost\n",
         "SMTP: configuracao recusada, smtp.servidor (\"localhost\\x0A\") contem caractere de controle; nenhuma "
         "mensagem enviada. Corrija a configuracao."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        // Saved and restored, so each case has exactly one bad setting.
        const std::string antigo = config_.*c.ajuste;
        config_.*c.ajuste = c.valor;
        notificador({100ms});
        lista_->send_mail_evento(equipamento(), Tipos::FALHA_REDE);
        // linhas_smtp() already holds the recipient row from the first part, so back() always has
        // a row to read.
        ASSERT_TRUE(qeltest::wait_for([&] { return linhas_smtp().back() == c.linha; }, 10s))
            << linhas_smtp().back();
        encerrar();
        config_.*c.ajuste = antigo;
        // The password's value must never reach standard error; its row names only the setting.
        EXPECT_EQ(erros_.texto().find("segredo"), std::string::npos);
    }
    // The only connection is the one from the first part; every refused setting stops before
    // connecting.
    EXPECT_EQ(s->eventos("conexao").size(), 1u) << "refused settings open no connection";
    EXPECT_EQ(s->mensagens().size(), 1u);
}

} // namespace
