// "/metrics" of the real server, fed by the UPS simulator, parsed as a
// Prometheus scraper parses it: every line a HELP, a TYPE or a sample of a
// declared family, every value a number. The figures follow the simulator
// and the real peers: an SMTP server that accepts one recipient and refuses
// another, the GSM modem simulator, a client agent that is not there.
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "qel/http/exposicao_prometheus.hpp"
#include "qel/notificacao/process/pares.hpp"
#include "chart_support.hpp"
#include "support/ups_rig.hpp"

namespace {

using namespace std::chrono_literals;

using qeltest::Exposicao;
using qeltest::Resposta;

Resposta get(const std::string& uri, const std::string& credenciais = "") {
    return qeltest::http_get(uri, 2001, credenciais);
}

Exposicao metricas(const std::string& credenciais = "") {
    const Resposta r = get("/metrics", credenciais);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type.rfind("text/plain; version=0.0.4", 0), 0u) << r.content_type;
    Exposicao e(r.body);
    EXPECT_EQ(e.erro, "") << r.body;
    return e;
}

// Scrapes until `condicao` holds on a sample (or time runs out); the last
// exposition for the failure message.
bool esperar(const std::function<bool(const Exposicao&)>& condicao, Exposicao& ultima,
             std::chrono::milliseconds limite = 30s) {
    return qeltest::wait_for(
        [&] {
            ultima = metricas();
            return condicao(ultima);
        },
        limite);
}

std::string listar(const Exposicao& e) {
    std::string s;
    for (const auto& [k, v] : e.amostras) s += k + " " + std::to_string(v) + "\n";
    return s;
}

TEST(Metrics, FollowTheUpsTheNoticesAndTheClientRequests) {
    qeltest::UpsRig rig;
    std::filesystem::create_directories(rig.dir() + "/smtp");
    qeltest::ServidorSMTP smtp(rig.dir() + "/smtp", {"--recusar", "bia@empresa.com.br"});
    ASSERT_TRUE(smtp.pronto()) << smtp.err();
    std::filesystem::create_directories(rig.dir() + "/gsm");
    qeltest::ModemGSM modem(rig.dir() + "/gsm", {});
    rig.start_simulator();
    rig.start_server("[smtp]\nservidor = 127.0.0.1\nusar-ssl = 0\nporta = " +
                     std::to_string(qeltest::ServidorSMTP::porta) +
                     "\nmetodo-login = nenhum\nremetente = nobreak@empresa.com.br\n[gsm]\nporta = " + modem.link() +
                     "\n");
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; }));

    // The simulator's steady supply: 220 V in, 30 % load, 35 degrees.
    Exposicao e = metricas();
    EXPECT_EQ(e["qelups_link_up"], 1);
    EXPECT_EQ(e["qelups_ups_status{flag=\"rede_em_falha\"}"], 0) << listar(e);
    EXPECT_EQ(e["qelups_ups_status{flag=\"bateria_baixa\"}"], 0) << listar(e);
    EXPECT_NEAR(e["qelups_input_voltage_volts"], 220, 3) << listar(e);
    EXPECT_NEAR(e["qelups_load_percent"], 30, 1) << listar(e);
    EXPECT_NEAR(e["qelups_temperature_celsius"], 35, 1) << listar(e);
    EXPECT_GT(e["qelups_battery_voltage_volts"], 10) << listar(e);
    EXPECT_GT(e["qelups_output_voltage_volts"], 100) << listar(e);
    EXPECT_EQ(e["qelups_seconds_on_battery"], 0);
    for (const char* contador :
         {"qelups_notifications_sent_total{channel=\"email\"}", "qelups_notifications_failed_total{channel=\"email\"}",
          "qelups_notifications_sent_total{channel=\"sms\"}", "qelups_notifications_failed_total{channel=\"sms\"}",
          "qelups_client_requests_sent_total", "qelups_client_requests_failed_total",
          "qelups_frames_rejected_total{reason=\"temperatura\"}"})
        EXPECT_EQ(e[contador], 0) << contador << "\n" << listar(e);

    // A reading that changes: the gauge follows.
    rig.send("carga 55");
    EXPECT_TRUE(esperar([](const Exposicao& x) { return std::abs(x["qelups_load_percent"] - 55) <= 1; }, e))
        << listar(e);

    // Mains failure: e-mail to two addresses (one refused by the SMTP
    // server), SMS to one number.
    rig.sql("INSERT INTO destinatario_notificacao (id, endereco) VALUES"
            " (1, 'ana@empresa.com.br'), (2, 'bia@empresa.com.br'), (3, '+5511999990001');"
            "INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) VALUES (1, 6), (2, 6), (3, 6);");
    rig.send("rede falha");
    ASSERT_TRUE(rig.wait_event(6)) << rig.server_err();
    EXPECT_TRUE(esperar(
        [](const Exposicao& x) {
            return x["qelups_notifications_sent_total{channel=\"email\"}"] == 1 &&
                   x["qelups_notifications_failed_total{channel=\"email\"}"] == 1 &&
                   x["qelups_notifications_sent_total{channel=\"sms\"}"] == 1 &&
                   x["qelups_seconds_on_battery"] >= 1;
        },
        e))
        << listar(e) << rig.server_err();
    EXPECT_EQ(e["qelups_ups_status{flag=\"rede_em_falha\"}"], 1) << listar(e);
    EXPECT_EQ(e["qelups_notifications_failed_total{channel=\"sms\"}"], 0);
    EXPECT_EQ(smtp.mensagens().size(), 1u);

    // Low battery: the registered client (localhost, no agent there) is
    // asked to shut down and does not answer.
    rig.send("bateria baixa");
    EXPECT_TRUE(esperar([](const Exposicao& x) { return x["qelups_client_requests_failed_total"] >= 1; }, e))
        << listar(e) << rig.server_err();
    EXPECT_EQ(e["qelups_ups_status{flag=\"bateria_baixa\"}"], 1) << listar(e);
    EXPECT_EQ(e["qelups_client_requests_sent_total"], 0);

    // A reading no UPS can give is refused and counted by its reason.
    rig.send("temperatura 150");
    EXPECT_TRUE(esperar([](const Exposicao& x) { return x["qelups_frames_rejected_total{reason=\"temperatura\"}"] >= 1; },
                        e))
        << listar(e);
    EXPECT_NEAR(e["qelups_temperature_celsius"], 35, 1) << "the refused reading is not shown";
    EXPECT_EQ(e["qelups_frames_rejected_total{reason=\"carga\"}"], 0);

    // A frame damaged on the line is dropped and counted by its reason.
    EXPECT_EQ(e["qelups_serial_frames_rejected_total{reason=\"checksum\"}"], 0) << listar(e);
    rig.send("quadro-danificado");
    EXPECT_TRUE(esperar(
        [](const Exposicao& x) { return x["qelups_serial_frames_rejected_total{reason=\"checksum\"}"] == 1; }, e))
        << listar(e) << rig.server_err();
    EXPECT_EQ(e["qelups_serial_frames_rejected_total{reason=\"byte_final\"}"], 0);
}

TEST(Metrics, WithoutAUpsTheLinkIsDownAndTheLoginGuardsThemAsThePages) {
    qeltest::UpsRig rig;
    rig.start_server("[autentic]\nreq = Y\n");
    ASSERT_TRUE(qeltest::wait_for([] {
        try {
            return get("/metrics").status == 401;
        } catch (const std::exception&) {
            return false;
        }
    }, 20s)) << rig.server_err();
    const Exposicao e = metricas("admin:tulpo");
    EXPECT_EQ(e["qelups_link_up"], 0);
    EXPECT_FALSE(e.tem("qelups_input_voltage_volts"));
    EXPECT_FALSE(e.tem("qelups_ups_status{flag=\"rede_em_falha\"}"));
    EXPECT_EQ(e["qelups_seconds_on_battery"], 0);
    EXPECT_EQ(get("/metrics", "admin:errada").status, 401);
}

} // namespace
