// The JSON texts of the chart feeds, built from records, under a global
// locale whose decimal separator is a comma: the feeds must still write
// points, or the browser scripts could not read a single number.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "qel/db/mapper_fixture.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "qel/http/handlers/graficos.hpp"
#include "support/banco_migrado.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;
using QEL::HTTP::Handlers::DadosGraficos;
using QEL::HTTP::Handlers::DadosGraficosGauge;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

class VirgulaDecimal : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Every stream created while it lives formats 1234.5 as "1.234,5".
class LocaleVirgula {
public:
    LocaleVirgula() : anterior_(std::locale::global(std::locale(std::locale::classic(), new VirgulaDecimal))) {}
    ~LocaleVirgula() { std::locale::global(anterior_); }

private:
    std::locale anterior_;
};

TEST(LocaleVirgula, ProvokesCommasInPlainStreams) {
    LocaleVirgula virgula;
    std::ostringstream out;
    out << std::fixed;
    out.precision(1);
    out << 1234.5;
    EXPECT_EQ(out.str(), "1.234,5");
}

// --- Dial feed --------------------------------------------------------------

struct CasoGauge {
    const char* nome;
    int baterias;
    double entrada_nominal, saida_nominal, corrente_nominal;
    BooleanField mede_corrente, mede_temperatura;
    double entrada, saida, carga, bateria, temperatura, corrente;
    bool temperatura_nula;
    const char* esperado;
};

TEST(DadosGraficosGaugeJson, MultipliesBatteriesAndWritesPointsUnderACommaLocale) {
    const CasoGauge casos[] = {
        {"four batteries of 13.5 V and 0.35 A of charger current", 4, 220, 120, 1.5, true, true, 221.26, 119.94,
         1234.56, 13.5, 36.04, 0.35, false,
         "{\"evento\":{\"tensao_entrada_nominal\":220.0,\"tensao_saida_nominal\":120.0,\"quantidade_baterias\":4,"
         "\"corrente_nominal_carregador\":1500,\"mede_corrente_carregador\":\"sim\",\"mede_temperatura\":\"sim\","
         "\"tensao_entrada\":221.3,\"tensao_saida\":119.9,\"carga\":1234.6,\"tensao_bateria\":54.0,"
         "\"temperatura\":36.0,\"corrente_carregador\":350},\"status\":\"ok\"}"},
        // A null reading is written as its stored number, 0; a null flag is
        // "indefinido" and a false one the Latin-1 "não".
        {"null temperature, unknown and false flags", 2, 120, 220, 0.03, BooleanField(), false, 0, 0, 0, 12.04, 0, 0,
         true,
         "{\"evento\":{\"tensao_entrada_nominal\":120.0,\"tensao_saida_nominal\":220.0,\"quantidade_baterias\":2,"
         "\"corrente_nominal_carregador\":30,\"mede_corrente_carregador\":\"indefinido\",\"mede_temperatura\":"
         "\"n\xe3o\",\"tensao_entrada\":0.0,\"tensao_saida\":0.0,\"carga\":0.0,\"tensao_bateria\":24.1,"
         "\"temperatura\":0.0,\"corrente_carregador\":0},\"status\":\"ok\"}"},
    };
    LocaleVirgula virgula;
    for (const CasoGauge& c : casos) {
        Equipamento equipamento;
        equipamento.quantidade_baterias = c.baterias;
        equipamento.tensao_entrada_nominal = c.entrada_nominal;
        equipamento.tensao_saida_nominal = c.saida_nominal;
        equipamento.mede_corrente_carregador = c.mede_corrente;
        equipamento.mede_temperatura = c.mede_temperatura;
        ConfiguracaoEquipamento configuracao;
        configuracao.corrente_carregador = c.corrente_nominal;
        Evento leitura;
        leitura.tensao_entrada = c.entrada;
        leitura.tensao_saida = c.saida;
        leitura.carga = c.carga;
        leitura.tensao_bateria = c.bateria;
        if (!c.temperatura_nula) leitura.temperatura = c.temperatura;
        leitura.corrente_carregador = c.corrente;
        EXPECT_EQ(DadosGraficosGauge::json(equipamento, configuracao, leitura), c.esperado) << c.nome;
    }
}

// --- Series feed ------------------------------------------------------------

// The chart's window: 120 seconds, both ends inclusive.
const ptime inicio = time_from_string("2024-02-05 13:00:00");
const ptime fim = inicio + seconds(119);

std::string flags(const char* corrente, const char* temperatura) {
    return std::string("\"mede_corrente_carregador\":\"") + corrente + "\",\"mede_temperatura\":\"" + temperatura +
           "\",";
}

std::string vazio(const std::string& f) {
    return "{" + f +
           "\"tensao_entrada\":null,\"tensao_saida\":null,\"carga\":null,\"tensao_bateria\":null,"
           "\"temperatura\":null,\"corrente_carregador\":null}";
}

// The body: `n_vazios` filler items, then `dados` (already-written items).
std::string corpo(const std::string& f, int n_vazios, const std::vector<std::string>& dados) {
    std::string out = "{\"eventos\":[";
    for (int i = 0; i < n_vazios; ++i) out += (i ? "," : "") + vazio(f);
    for (std::size_t i = 0; i < dados.size(); ++i) out += (n_vazios + i ? "," : "") + dados[i];
    return out + "],\"status\":\"ok\"}";
}

class DadosGraficosJson : public qeltest::MapperTest {
protected:
    // The rows belong to device 1; the series reads the devices of the table.
    DadosGraficosJson() {
        qeltest::migrar(*connection_);
        setup_sql("INSERT INTO equipamento (id) VALUES (1);");
    }

    void store(ptime quando, int tipo, double entrada, double bateria, double corrente) {
        Evento evento;
        evento.created_at = quando;
        evento.tipo = tipo;
        evento.tensao_entrada = entrada;
        evento.tensao_saida = 119.96;
        evento.carga = 42.42;
        evento.tensao_bateria = bateria;
        // temperatura stays null: written as 0.0
        evento.corrente_carregador = corrente;
        evento.equipamento_id.set_foreign_key(1);
        mapper_.dump(evento);
    }

    std::string json(const Equipamento& equipamento) {
        const auto serie = equipamento.get_evento_normalizado_list(mapper_, inicio, fim);
        LocaleVirgula virgula;
        return DadosGraficos::json(equipamento, serie);
    }
};

std::string dado(const std::string& f, const char* entrada, const char* bateria, const char* corrente) {
    return "{" + f + "\"tensao_entrada\":" + entrada + ",\"tensao_saida\":120.0,\"carga\":42.4,\"tensao_bateria\":" +
           bateria + ",\"temperatura\":0.0,\"corrente_carregador\":" + corrente + "}";
}

std::vector<std::string> repetir(const std::string& item, int n) { return std::vector<std::string>(n, item); }

TEST_F(DadosGraficosJson, EmptyDatabaseGives120FillerItems) {
    Equipamento equipamento;
    equipamento.mede_corrente_carregador = true;
    equipamento.mede_temperatura = true;
    const std::string f = flags("sim", "sim");
    const std::string body = json(equipamento);
    EXPECT_EQ(body, corpo(f, 120, {}));
    // The last item has no trailing comma.
    EXPECT_NE(body.find("null}],\"status\""), std::string::npos);
}

TEST_F(DadosGraficosJson, FillerBeforeTheFirstRowThenOneItemPerSecond) {
    // An event row (tipo 6) inside the window never shows; a data row at
    // second 75 opens the series, another at second 100 takes over.
    store(inicio + seconds(50), 6, 0, 0, 0);
    store(inicio + seconds(75), 0, 1234.56, 13.5, 0.35);
    store(inicio + seconds(100), 0, 211.04, 13.66, 1.2);
    Equipamento equipamento;
    equipamento.mede_corrente_carregador = false;
    // mede_temperatura null
    const std::string f = flags("n\xe3o", "indefinido");
    std::vector<std::string> dados = repetir(dado(f, "1234.6", "13.5", "350"), 25);
    for (const auto& d : repetir(dado(f, "211.0", "13.7", "1200"), 20)) dados.push_back(d);
    EXPECT_EQ(json(equipamento), corpo(f, 75, dados));
}

TEST_F(DadosGraficosJson, RowBeforeTheWindowFillsItWhole) {
    store(inicio - seconds(3600), 0, 220, 13.6, 0);
    Equipamento equipamento;
    equipamento.mede_corrente_carregador = true;
    equipamento.mede_temperatura = false;
    const std::string f = flags("sim", "n\xe3o");
    EXPECT_EQ(json(equipamento), corpo(f, 0, repetir(dado(f, "220.0", "13.6", "0"), 120)));
}

// --- Series feed with the recent readings -------------------------------------

// A reading of the controller's recent series at inicio + `segundo`, with the
// measurements the stored rows of the fixture have besides the input and the
// battery.
QEL::UPS::LeituraSegundo recente(long segundo, double entrada, double bateria = 13.5) {
    QEL::UPS::LeituraSegundo l;
    l.momento = inicio + seconds(segundo);
    l.tensao_entrada = entrada;
    l.tensao_saida = 119.96;
    l.carga = 42.42;
    l.tensao_bateria = bateria;
    l.corrente_carregador = 0.35;
    return l;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DadosGraficosJson, RecentReadingsTakeOverFromTheirFirstSecond) {
    // A stored run opened at second 10 and still open: its row holds one
    // reading for every second since.
    store(inicio + seconds(10), 0, 220.0, 13.5, 0.35);
    Equipamento equipamento;
    equipamento.quantidade_baterias = 2;
    equipamento.mede_corrente_carregador = true;
    equipamento.mede_temperatura = false;
    const std::string f = flags("sim", "n\xe3o");
    const auto serie = equipamento.get_evento_normalizado_list(mapper_, inicio, fim);
    // The readings as they came from second 100 on: a second without one
    // (102) shows the reading still in force, a later one a new value.
    const std::vector<QEL::UPS::LeituraSegundo> recentes = {recente(100, 221), recente(101, 222),
                                                            recente(103, 224.44, 13.8), recente(110, 230.05)};
    LocaleVirgula virgula;
    const std::string body = DadosGraficos::json(equipamento, inicio, fim, recentes, &serie);
    const auto esperado = repetir(dado(f, "220.0", "27.0", "350"), 90) + repetir(dado(f, "221.0", "27.0", "350"), 1) +
                          repetir(dado(f, "222.0", "27.0", "350"), 2) + repetir(dado(f, "224.4", "27.6", "350"), 7) +
                          repetir(dado(f, "230.1", "27.0", "350"), 10);
    EXPECT_EQ(body, corpo(f, 10, esperado));
    EXPECT_FALSE(DadosGraficos::cobre_inicio(recentes, inicio));
}

TEST_F(DadosGraficosJson, RecentReadingsCoveringTheWindowNeedNoStoredSeries) {
    Equipamento equipamento;
    equipamento.mede_corrente_carregador = true;
    equipamento.mede_temperatura = true;
    const std::string f = flags("sim", "sim");
    // The first reading is older than the window: it is in force at its
    // start.
    std::vector<QEL::UPS::LeituraSegundo> recentes = {recente(-1, 210)};
    for (long s = 1; s < 120; ++s) recentes.push_back(recente(s, 210 + s % 3));
    ASSERT_TRUE(DadosGraficos::cobre_inicio(recentes, inicio));
    LocaleVirgula virgula;
    std::vector<std::string> esperado = repetir(dado(f, "210.0", "13.5", "350"), 1);
    for (long s = 1; s < 120; ++s)
        esperado.push_back(dado(f, s % 3 == 0 ? "210.0" : s % 3 == 1 ? "211.0" : "212.0", "13.5", "350"));
    EXPECT_EQ(DadosGraficos::json(equipamento, inicio, fim, recentes, nullptr), corpo(f, 0, esperado));
    // A reading at the window's first second covers it too; one after it,
    // or none, does not.
    EXPECT_TRUE(DadosGraficos::cobre_inicio({recente(0, 210)}, inicio));
    EXPECT_FALSE(DadosGraficos::cobre_inicio({recente(1, 210)}, inicio));
    EXPECT_FALSE(DadosGraficos::cobre_inicio({}, inicio));
}

TEST_F(DadosGraficosJson, WithoutStoredSeriesTheUncoveredSecondsAreFiller) {
    // The rows could not be read or were not asked for: the seconds before
    // the recent readings are still items, empty ones.
    Equipamento equipamento;
    equipamento.mede_corrente_carregador = false;
    equipamento.mede_temperatura = false;
    const std::string f = flags("n\xe3o", "n\xe3o");
    LocaleVirgula virgula;
    EXPECT_EQ(DadosGraficos::json(equipamento, inicio, fim, {recente(115, 215)}, nullptr),
              corpo(f, 115, repetir(dado(f, "215.0", "13.5", "350"), 5)));
    // Readings after the window never show.
    EXPECT_EQ(DadosGraficos::json(equipamento, inicio, fim, {recente(120, 215)}, nullptr), corpo(f, 120, {}));
}

} // namespace
