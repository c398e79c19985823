// The physical ranges a decoded reading must fall in, at their edges.
#include "qel/ups/leitura_plausivel.hpp"

#include "qel/db/model/evento.hpp"

#include "../../db/equipamento_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using QEL::DB::NumericField;
using QEL::DB::Model::Evento;
using QEL::UPS::LeituraImplausivel;
using QEL::UPS::MotivoRejeicao;
using QEL::UPS::verificar_leitura;
// A plausible generation-20 reading.
using qeltest::reading;

namespace {

// One row of the edge table: the measure is named by a pointer to a member of Evento, so one test
// body can overwrite any field; campo is the field name expected in the refusal, and motivo is
// only checked when campo is set.
struct Case {
    const char* name;
    NumericField<double> Evento::*medida;
    double valor;
    const char* campo; // nullptr: plausible
    MotivoRejeicao motivo;
};

// Google Test prints a parameter through this overload, so a failing row shows its name rather
// than the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VerificarLeitura : public ::testing::TestWithParam<Case> {};

TEST_P(VerificarLeitura, RefusesOnlyWhatIsOutsideTheRange)
{
    const Case& c = GetParam();
    // Every row starts from the same plausible reading and changes one measure, so any refusal can
    // only come from that value.
    Evento e = reading();
    e.*c.medida = c.valor;
    const std::optional<LeituraImplausivel> r = verificar_leitura(e);
    if (!c.campo) {
        // The streamed text is evaluated only when the expectation fails, that is when r holds a
        // value, so r->campo is never read on an empty optional.
        EXPECT_FALSE(r) << r->campo;
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->campo), c.campo);
    EXPECT_EQ(r->motivo, c.motivo);
    // NaN compares unequal to everything, itself included, so the echoed value is compared only
    // for the non-NaN rows.
    if (!std::isnan(c.valor)) {
        EXPECT_EQ(r->valor, c.valor);
    }
    // Whatever the reason, the range carried in the refusal must not be inverted.
    EXPECT_LE(r->minimo, r->maximo);
}

// Used by entrada_nan: a NaN reading is refused, not let through by failed comparisons.
const double NaN = std::numeric_limits<double>::quiet_NaN();
using M = MotivoRejeicao;

// Each measure is tried on both sides of its limit, e.g. tensao_entrada 300 passes and 300.1 is
// refused, bateria 20.0 passes and 20.1 is refused, temperatura -20 passes and -21 is refused.
INSTANTIATE_TEST_SUITE_P(
    Edges, VerificarLeitura,
    ::testing::Values(
        Case{"entrada_0", &Evento::tensao_entrada, 0, nullptr, M::TensaoEntrada},
        Case{"entrada_300", &Evento::tensao_entrada, 300, nullptr, M::TensaoEntrada},
        Case{"entrada_300_1", &Evento::tensao_entrada, 300.1, "tensao_entrada", M::TensaoEntrada},
        Case{"entrada_60207", &Evento::tensao_entrada, 60207, "tensao_entrada", M::TensaoEntrada},
        Case{"entrada_negativa", &Evento::tensao_entrada, -0.1, "tensao_entrada", M::TensaoEntrada},
        Case{"entrada_nan", &Evento::tensao_entrada, NaN, "tensao_entrada", M::TensaoEntrada},
        Case{"minima_301", &Evento::tensao_entrada_minima, 301, "tensao_entrada_minima", M::TensaoEntrada},
        Case{"maxima_65535", &Evento::tensao_entrada_maxima, 65535, "tensao_entrada_maxima", M::TensaoEntrada},
        Case{"saida_300", &Evento::tensao_saida, 300, nullptr, M::TensaoSaida},
        Case{"saida_301", &Evento::tensao_saida, 301, "tensao_saida", M::TensaoSaida},
        Case{"bateria_20", &Evento::tensao_bateria, 20.0, nullptr, M::TensaoBateria},
        Case{"bateria_20_1", &Evento::tensao_bateria, 20.1, "tensao_bateria", M::TensaoBateria},
        Case{"bateria_25_5", &Evento::tensao_bateria, 25.5, "tensao_bateria", M::TensaoBateria},
        Case{"carga_0", &Evento::carga, 0, nullptr, M::Carga},
        Case{"carga_200", &Evento::carga, 200, nullptr, M::Carga},
        Case{"carga_201", &Evento::carga, 201, "carga", M::Carga},
        Case{"carga_251", &Evento::carga, 251, "carga", M::Carga},
        Case{"temperatura_menos_20", &Evento::temperatura, -20, nullptr, M::Temperatura},
        Case{"temperatura_menos_21", &Evento::temperatura, -21, "temperatura", M::Temperatura},
        Case{"temperatura_100", &Evento::temperatura, 100, nullptr, M::Temperatura},
        Case{"temperatura_253", &Evento::temperatura, 253, "temperatura", M::Temperatura},
        // The charger current byte tops at 12.75 A: nothing to refuse.
        Case{"corrente_12_75", &Evento::corrente_carregador, 12.75, nullptr, M::TensaoEntrada}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(VerificarLeitura, NullMeasurementsPassAndTheFirstBadOneIsNamed)
{
    // Generation 10 reports no temperature.
    Evento e = reading();
    // A default-constructed NumericField is a null measure, and a null measure is not refused.
    e.temperatura = NumericField<double>();
    EXPECT_FALSE(verificar_leitura(e));
    e.carga = 251.0;
    // Two measures are now out of range, carga and tensao_saida; the refusal names tensao_saida,
    // so it is checked before carga, and it carries the unit "V".
    e.tensao_saida = 999.0;
    const auto r = verificar_leitura(e);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->campo, "tensao_saida");
    EXPECT_STREQ(r->unidade, "V");
}

TEST(VerificarLeitura, ReasonTexts)
{
    // The reason texts match the field names used in refusals.
    EXPECT_STREQ(QEL::UPS::motivo_rejeicao_text(M::TensaoEntrada), "tensao_entrada");
    EXPECT_STREQ(QEL::UPS::motivo_rejeicao_text(M::Geracao), "geracao");
}

} // namespace
