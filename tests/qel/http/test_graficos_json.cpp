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
#include "qel/db/migrator.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "qel/http/handlers/graficos.hpp"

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
        Migrator::migrate(*connection_);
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

} // namespace
