// The text of "/metrics": the Prometheus exposition format as a scraper
// reads it, for a UPS on battery, for no UPS at all, and under a locale that
// writes decimal commas.
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "qel/http/exposicao_prometheus.hpp"
#include "qel/http/handlers/metricas.hpp"

namespace {

using QEL::HTTP::Handlers::AmostraMetricas;
using QEL::HTTP::Handlers::escrever_metricas;
using qeltest::Exposicao;

std::string texto(const AmostraMetricas& a) {
    std::ostringstream out;
    escrever_metricas(out, a);
    return out.str();
}

// Without a UPS the link is down and no reading is made up: the device
// families are declared without samples, the time on battery is 0 and every
// counter is there at 0 (so a rate is defined from the first scrape).
TEST(Metricas, WithoutAUpsTheLinkIsDownAndOnlyTheCountersHaveSamples) {
    const std::string t = texto(AmostraMetricas{});
    const Exposicao e(t);
    ASSERT_EQ(e.erro, "") << t;
    EXPECT_EQ(e["qelups_link_up"], 0) << t;
    EXPECT_EQ(e["qelups_seconds_on_battery"], 0) << t;
    for (const char* familia : {"qelups_ups_status", "qelups_input_voltage_volts", "qelups_output_voltage_volts",
                                "qelups_battery_voltage_volts", "qelups_load_percent", "qelups_temperature_celsius"}) {
        EXPECT_EQ(e.tipos.count(familia), 1u) << familia << " is not declared\n" << t;
        EXPECT_TRUE(e.da_familia(familia).empty()) << familia << "\n" << t;
    }
    int contadores = 0;
    for (const auto& [familia, tipo] : e.tipos) {
        if (tipo != "counter") continue;
        ++contadores;
        const auto amostras = e.da_familia(familia);
        EXPECT_FALSE(amostras.empty()) << familia << "\n" << t;
        for (const auto& [rotulos, valor] : amostras) EXPECT_EQ(valor, 0) << familia << rotulos;
    }
    EXPECT_EQ(contadores, 6) << t;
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
    const Exposicao e(t);
    ASSERT_EQ(e.erro, "") << t;
    // The same families as without a UPS: a dashboard finds them all.
    EXPECT_EQ(e.tipos, Exposicao(texto(AmostraMetricas{})).tipos);
    for (const char* linha : {
             "qelups_link_up 1\n",
             "qelups_ups_status{flag=\"rede_em_falha\"} 1\n",
             "qelups_ups_status{flag=\"bateria_baixa\"} 0\n",
             "qelups_ups_status{flag=\"modo_inversor\"} 1\n",
             "qelups_input_voltage_volts 0\n",
             "qelups_output_voltage_volts 119.5\n",
             "qelups_battery_voltage_volts 12.25\n",
             "qelups_load_percent 37\n",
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
    // A measurement the UPS does not report has no sample.
    EXPECT_TRUE(e.da_familia("qelups_temperature_celsius").empty()) << t;
}

// The reading above refuses what a scraper would refuse or misread, so a
// pass means the text is sound.
TEST(Metricas, TheFormatCheckRefusesBrokenExpositions) {
    const std::string ok = "# HELP a_total A.\n# TYPE a_total counter\na_total{r=\"x\"} 1\n";
    ASSERT_EQ(Exposicao(ok).erro, "");
    struct Caso {
        const char* falta;
        std::string texto;
    } casos[] = {
        {"HELP", "# TYPE a_total counter\na_total 1\n"},
        {"TYPE", "# HELP a_total A.\na_total 1\n"},
        {"HELP text", "# HELP a_total \n# TYPE a_total counter\na_total 1\n"},
        {"known type", "# HELP a A.\n# TYPE a medida\na 1\n"},
        {"valid name", "# HELP 1a A.\n# TYPE 1a gauge\n1a 1\n"},
        {"valid label name", "# HELP a A.\n# TYPE a gauge\na{r-x=\"1\"} 1\n"},
        {"escaped label value", "# HELP a A.\n# TYPE a gauge\na{r=\"\\x\"} 1\n"},
        {"escaped HELP", "# HELP a A\\b.\n# TYPE a gauge\na 1\n"},
        {"a number", "# HELP a A.\n# TYPE a gauge\na 1,5\n"},
        {"a finite number", "# HELP a A.\n# TYPE a gauge\na NaN\n"},
        {"_total on a counter", "# HELP a A.\n# TYPE a counter\na 1\n"},
        {"one HELP", "# HELP a A.\n# HELP a A.\n# TYPE a gauge\na 1\n"},
        {"one sample per labels", "# HELP a A.\n# TYPE a gauge\na 1\na 2\n"},
        {"samples together", "# HELP a A.\n# TYPE a gauge\na{r=\"1\"} 1\n# HELP b B.\n# TYPE b gauge\nb 1\n"
                             "a{r=\"2\"} 1\n"},
        {"the final line feed", "# HELP a A.\n# TYPE a gauge\na 1"},
    };
    for (const Caso& c : casos) EXPECT_NE(Exposicao(c.texto).erro, "") << "without " << c.falta << ":\n" << c.texto;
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
