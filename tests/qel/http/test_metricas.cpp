// The text of "/metrics": the Prometheus exposition format, byte for byte,
// for a UPS on battery, for no UPS at all, and under a locale that writes
// decimal commas.
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "qel/http/handlers/metricas.hpp"

namespace {

using QEL::HTTP::Handlers::AmostraMetricas;
using QEL::HTTP::Handlers::escrever_metricas;

std::string texto(const AmostraMetricas& a) {
    std::ostringstream out;
    escrever_metricas(out, a);
    return out.str();
}

const char* const contadores_zerados =
    "# HELP qelups_frames_rejected_total Readings from the UPS refused, by reason.\n"
    "# TYPE qelups_frames_rejected_total counter\n"
    "qelups_frames_rejected_total{reason=\"tensao_entrada\"} 0\n"
    "qelups_frames_rejected_total{reason=\"tensao_saida\"} 0\n"
    "qelups_frames_rejected_total{reason=\"tensao_bateria\"} 0\n"
    "qelups_frames_rejected_total{reason=\"carga\"} 0\n"
    "qelups_frames_rejected_total{reason=\"temperatura\"} 0\n"
    "qelups_frames_rejected_total{reason=\"geracao\"} 0\n"
    "# HELP qelups_serial_frames_rejected_total Frames dropped on the serial line, by reason.\n"
    "# TYPE qelups_serial_frames_rejected_total counter\n"
    "qelups_serial_frames_rejected_total{reason=\"comprimento\"} 0\n"
    "qelups_serial_frames_rejected_total{reason=\"checksum\"} 0\n"
    "qelups_serial_frames_rejected_total{reason=\"byte_final\"} 0\n"
    "qelups_serial_frames_rejected_total{reason=\"tipo_desconhecido\"} 0\n"
    "# HELP qelups_notifications_sent_total Notices delivered (e-mail messages accepted by the SMTP server, SMS "
    "confirmed by the modem).\n"
    "# TYPE qelups_notifications_sent_total counter\n"
    "qelups_notifications_sent_total{channel=\"email\"} 0\n"
    "qelups_notifications_sent_total{channel=\"sms\"} 0\n"
    "# HELP qelups_notifications_failed_total Notices that failed for good (after the last retry).\n"
    "# TYPE qelups_notifications_failed_total counter\n"
    "qelups_notifications_failed_total{channel=\"email\"} 0\n"
    "qelups_notifications_failed_total{channel=\"sms\"} 0\n"
    "# HELP qelups_client_requests_sent_total Shutdown and cancel requests the client agents accepted.\n"
    "# TYPE qelups_client_requests_sent_total counter\n"
    "qelups_client_requests_sent_total 0\n"
    "# HELP qelups_client_requests_failed_total Shutdown and cancel requests refused by the client or left "
    "without an answer.\n"
    "# TYPE qelups_client_requests_failed_total counter\n"
    "qelups_client_requests_failed_total 0\n";

TEST(Metricas, WithoutAUpsOnlyTheLinkAndTheCounters) {
    const std::string esperado = std::string(
        "# HELP qelups_link_up 1 while a UPS answers on the serial line, 0 otherwise.\n"
        "# TYPE qelups_link_up gauge\n"
        "qelups_link_up 0\n"
        "# HELP qelups_ups_status State flags of the last reading (1 set, 0 clear).\n"
        "# TYPE qelups_ups_status gauge\n"
        "# HELP qelups_input_voltage_volts Input (mains) voltage.\n"
        "# TYPE qelups_input_voltage_volts gauge\n"
        "# HELP qelups_output_voltage_volts Output voltage.\n"
        "# TYPE qelups_output_voltage_volts gauge\n"
        "# HELP qelups_battery_voltage_volts Battery voltage.\n"
        "# TYPE qelups_battery_voltage_volts gauge\n"
        "# HELP qelups_load_percent Output load, percent of the rated power.\n"
        "# TYPE qelups_load_percent gauge\n"
        "# HELP qelups_temperature_celsius UPS temperature.\n"
        "# TYPE qelups_temperature_celsius gauge\n"
        "# HELP qelups_seconds_on_battery Seconds since the mains failed; 0 on mains.\n"
        "# TYPE qelups_seconds_on_battery gauge\n"
        "qelups_seconds_on_battery 0\n") + contadores_zerados;
    EXPECT_EQ(texto(AmostraMetricas{}), esperado);
}

AmostraMetricas em_bateria() {
    AmostraMetricas a;
    a.conectado = true;
    a.tensao_entrada = 0.0;
    a.tensao_saida = 119.5;
    a.tensao_bateria = 12.25;
    a.carga = 37;
    // Temperature not measured by this UPS: absent.
    a.estados = {{"rede_em_falha", true}, {"bateria_baixa", false}, {"modo_inversor", true}};
    a.segundos_em_bateria = 75;
    a.rejeicoes = {1, 0, 0, 0, 12345678901234ULL, 2};
    a.quadros = {0, 7, 1, 3};
    a.email = {3, 1};
    a.sms = {2, 0};
    a.clientes = {4, 5};
    return a;
}

TEST(Metricas, AUpsOnBatteryWithEveryCounter) {
    const std::string t = texto(em_bateria());
    for (const char* linha : {
             "qelups_link_up 1\n",
             "qelups_ups_status{flag=\"rede_em_falha\"} 1\n",
             "qelups_ups_status{flag=\"bateria_baixa\"} 0\n",
             "qelups_ups_status{flag=\"modo_inversor\"} 1\n",
             "qelups_input_voltage_volts 0\n",
             "qelups_output_voltage_volts 119.5\n",
             "qelups_battery_voltage_volts 12.25\n",
             "qelups_load_percent 37\n",
             "# TYPE qelups_temperature_celsius gauge\n# HELP qelups_seconds_on_battery",
             "qelups_seconds_on_battery 75\n",
             "qelups_frames_rejected_total{reason=\"tensao_entrada\"} 1\n",
             "qelups_frames_rejected_total{reason=\"temperatura\"} 12345678901234\n",
             "qelups_frames_rejected_total{reason=\"geracao\"} 2\n",
             "qelups_serial_frames_rejected_total{reason=\"comprimento\"} 0\n",
             "qelups_serial_frames_rejected_total{reason=\"checksum\"} 7\n",
             "qelups_serial_frames_rejected_total{reason=\"byte_final\"} 1\n",
             "qelups_serial_frames_rejected_total{reason=\"tipo_desconhecido\"} 3\n",
             "qelups_notifications_sent_total{channel=\"email\"} 3\n",
             "qelups_notifications_sent_total{channel=\"sms\"} 2\n",
             "qelups_notifications_failed_total{channel=\"email\"} 1\n",
             "qelups_notifications_failed_total{channel=\"sms\"} 0\n",
             "qelups_client_requests_sent_total 4\n",
             "qelups_client_requests_failed_total 5\n",
         })
        EXPECT_NE(t.find(linha), std::string::npos) << linha << "\n" << t;
    EXPECT_EQ(t.find("\nqelups_temperature_celsius "), std::string::npos) << t;
}

// A process locale with decimal commas (as a Brazilian one) must not reach
// the numbers a scraper parses.
TEST(Metricas, NumbersIgnoreTheGlobalLocale) {
    struct Virgula : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale antigo = std::locale::global(std::locale(std::locale::classic(), new Virgula));
    std::ostringstream out;
    escrever_metricas(out, em_bateria());
    std::locale::global(antigo);
    const std::string t = out.str();
    EXPECT_NE(t.find("qelups_output_voltage_volts 119.5\n"), std::string::npos) << t;
    EXPECT_NE(t.find("{reason=\"temperatura\"} 12345678901234\n"), std::string::npos) << t;
}

} // namespace
