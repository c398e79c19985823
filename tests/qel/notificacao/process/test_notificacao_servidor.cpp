// The whole server: the UPS simulator plays a mains failure and its return;
// the subscribed recipients get exactly their notices, by e-mail through a
// real SMTP server over verified TLS with a login, and by SMS through the
// modem simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pares.hpp"
#include "qel/report/report_fixture.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::ServidorSMTP;

std::string sms(const std::string& numero, const std::string& status, const std::string& modelo) {
    return numero + "\t**QEL UPS Server Notificador**\\nNobreak: " + modelo + "\\nStatus: " + status +
           "\\nLocal: CPD 2\\nContato: Ana";
}

TEST(NotificacaoServidor, MainsFailureReachesEachSubscribedRecipientOnce) {
    qeltest::UpsRig rig;
    qeltest::CaTeste ca(rig.dir());
    ASSERT_TRUE(ca.gerar());
    // The server trusts the test's CA through OpenSSL's standard variable.
    qeltest::ScopedEnv cert_file("SSL_CERT_FILE", ca.ca());
    std::filesystem::create_directories(rig.dir() + "/smtp");
    ServidorSMTP smtp(rig.dir() + "/smtp", {"--modo", "tls", "--cert", ca.cert("servidor"), "--chave",
                                            ca.chave("servidor"), "--auth", "LOGIN", "--usuario", "monitor",
                                            "--senha", "s3nh@", "--exigir-auth"});
    ASSERT_TRUE(smtp.pronto()) << smtp.err();
    std::filesystem::create_directories(rig.dir() + "/gsm");
    qeltest::ModemGSM modem(rig.dir() + "/gsm", {});

    rig.start_simulator();
    rig.start_server("[smtp]\nservidor = localhost\nusar-ssl = 1\nporta = " + std::to_string(ServidorSMTP::porta) +
                     "\nmetodo-login = login\nlogin = monitor\nsenha = s3nh@\nremetente = nobreak@empresa.com.br\n"
                     "[gsm]\nporta = " + modem.link() + "\nlocal = CPD 2\ncontato = Ana\n");
    // Identified, and a first reading stored with the mains present: the
    // failure must be a change.
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; }));
    {
        Torvi::DB::Adapters::SQLite::Connection db(rig.data() + "/qelupsserver.dat");
        db.execute(
            "INSERT INTO destinatario_notificacao (id, endereco) VALUES"
            " (1, 'ana@empresa.com.br'), (2, '+5511999990001'), (3, 'bia@empresa.com.br'),"
            " (4, '+5511999990002'), (5, 'carlos@empresa.com.br'), (6, '+5511999990003');"
            "INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) VALUES"
            " (1, 6), (1, 5), (2, 6), (3, 8), (4, 5), (5, 6), (6, 13);");
    }
    rig.send("rede falha");
    ASSERT_TRUE(rig.wait_event(6)) << rig.server_err();
    rig.send("rede ok");
    ASSERT_TRUE(rig.wait_event(5)) << rig.server_err();
    ASSERT_TRUE(smtp.esperar_mensagens(3, 30s)) << rig.server_err() << smtp.err();
    ASSERT_TRUE(modem.esperar_mensagens(2, 30s)) << rig.server_err() << modem.err();
    const std::string modelo = [&] {
        Torvi::DB::Adapters::SQLite::Connection db(rig.data() + "/qelupsserver.dat");
        auto st = db.create_statement("SELECT m.descricao FROM modelo m JOIN equipamento e ON e.modelo_id = m.id");
        return st.step() ? std::any_cast<std::string>(st.columns()[std::size_t{0}].value) : std::string();
    }();
    // Stopping drains the pool: whatever else was queued has arrived now.
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();

    // The two events' jobs may run side by side on the pool: their mails are
    // told apart by status, each event's in recipient order in one session.
    struct Esperada {
        std::string para, status;
    };
    const std::vector<Esperada> esperadas = {{"ana@empresa.com.br", "Falha na rede"},
                                             {"carlos@empresa.com.br", "Falha na rede"},
                                             {"ana@empresa.com.br", "Rede OK"}};
    auto recebidas = smtp.mensagens();
    ASSERT_EQ(recebidas.size(), esperadas.size());
    std::stable_sort(recebidas.begin(), recebidas.end(), [](const qeltest::Recebida& a, const qeltest::Recebida& b) {
        return a.corpo.find("Status: Falha na rede") != std::string::npos &&
               b.corpo.find("Status: Falha na rede") == std::string::npos;
    });
    for (std::size_t i = 0; i < recebidas.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recebidas[i].rcpt_tos, std::vector<std::string>{esperadas[i].para});
        EXPECT_TRUE(recebidas[i].tls);
        EXPECT_EQ(recebidas[i].autenticado, "monitor");
        EXPECT_EQ(recebidas[i].mail_from, "nobreak@empresa.com.br");
        EXPECT_EQ(recebidas[i].assunto, "QEL UPS Server - Notifica\xc3\xa7\xc3\xa3o");
        EXPECT_NE(recebidas[i].corpo.find("\nStatus: " + esperadas[i].status + "\nLocaliza\xe7\xe3o : CPD 2\n"),
                  std::string::npos)
            << recebidas[i].corpo;
        EXPECT_NE(recebidas[i].corpo.find("  Modelo: " + modelo + "\n"), std::string::npos);
    }
    EXPECT_EQ(recebidas[0].sessao, recebidas[1].sessao);
    EXPECT_NE(recebidas[2].sessao, recebidas[0].sessao);
    EXPECT_EQ(smtp.eventos("conexao").size(), 2u);

    EXPECT_EQ(modem.mensagens(), (std::vector<std::string>{sms("+5511999990001", "Falha na rede", modelo),
                                                           sms("+5511999990002", "Rede OK", modelo)}));
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE 'SMTP:%'"), 0);
    EXPECT_EQ(rig.server_err().find("SMTP:"), std::string::npos) << rig.server_err();
    // No failure to send ("Falha ao enviar ...", "Falha ao configurar ..."); the
    // events themselves are lines of their own ("Nobreak: Falha na rede").
    EXPECT_EQ(rig.server_err().find("Falha ao"), std::string::npos) << rig.server_err();
    EXPECT_NE(rig.server_err().find("Nobreak: Falha na rede\n"), std::string::npos) << rig.server_err();
}

} // namespace
