// The device records and the rule that folds readings into data rows.
#include <gtest/gtest.h>

#include <any>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <optional>
#include <string>
#include <vector>

#include "equipamento_fixture.hpp"
#include "qel/db/migrator.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/modelo.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;
using namespace QEL::UPS::Types;

namespace {

using qeltest::EquipamentoTest;
using qeltest::reading;
using Opt = std::optional<double>;
using OptB = std::optional<bool>;

// An empty optional gives a default-constructed field, which the tables below use as the null
// value; flag() at the next line does the same for booleans.
NumericField<double> num(Opt v) { return v ? NumericField<double>(*v) : NumericField<double>(); }
BooleanField flag(OptB v) { return v ? BooleanField(*v) : BooleanField(); }

// The exact INSERT the mapper must emit for an Evento: every column in declared order and no id,
// which the database assigns. Tests compare writes() against this text, so the column list here
// must change with the model's declaration order.
const char* const evento_insert =
    "INSERT INTO evento (created_at, tipo, tensao_entrada, tensao_saida, tensao_entrada_nominal,"
    " tensao_saida_nominal, tensao_entrada_minima, tensao_entrada_maxima, temperatura, corrente_carregador,"
    " tensao_bateria, carga, potencia_excessiva, modo_inversor, bateria_baixa, rede_em_falha,"
    " queda_abrupta_rede, bypass_ativo, carregador_ativo, equipamento_id, configuracao_equipamento_id)"
    " VALUES (:created_at, :tipo, :tensao_entrada, :tensao_saida, :tensao_entrada_nominal,"
    " :tensao_saida_nominal, :tensao_entrada_minima, :tensao_entrada_maxima, :temperatura,"
    " :corrente_carregador, :tensao_bateria, :carga, :potencia_excessiva, :modo_inversor, :bateria_baixa,"
    " :rede_em_falha, :queda_abrupta_rede, :bypass_ativo, :carregador_ativo, :equipamento_id,"
    " :configuracao_equipamento_id)";

// The UPDATE that closes a run. The id is written into the text, and the WHERE also requires the
// row to still hold the run's tipo and created_at through the guarda_ parameters. So if another
// row has taken that id, the update leaves it alone, as the deleted-rows test further down shows.
std::string evento_update(int id) {
    return "UPDATE evento SET created_at = :created_at, tipo = :tipo, tensao_entrada = :tensao_entrada,"
           " tensao_saida = :tensao_saida, tensao_entrada_nominal = :tensao_entrada_nominal,"
           " tensao_saida_nominal = :tensao_saida_nominal, tensao_entrada_minima = :tensao_entrada_minima,"
           " tensao_entrada_maxima = :tensao_entrada_maxima, temperatura = :temperatura,"
           " corrente_carregador = :corrente_carregador, tensao_bateria = :tensao_bateria, carga = :carga,"
           " potencia_excessiva = :potencia_excessiva, modo_inversor = :modo_inversor,"
           " bateria_baixa = :bateria_baixa, rede_em_falha = :rede_em_falha,"
           " queda_abrupta_rede = :queda_abrupta_rede, bypass_ativo = :bypass_ativo,"
           " carregador_ativo = :carregador_ativo, equipamento_id = :equipamento_id,"
           " configuracao_equipamento_id = :configuracao_equipamento_id WHERE id = " +
           std::to_string(id) + " AND (tipo = :guarda_tipo AND created_at = :guarda_created_at)";
}

// --- values_similar, compare_flags --------------------------------------------

struct SimilarCase {
    // referencia is the value already in the run and novo the incoming one; the band is measured
    // as referencia divided by novo, so their order matters.
    Opt referencia, novo;
    bool similar;
};

// Lets gtest print an empty optional as null in failure messages instead of failing to compile or
// printing bytes.
std::ostream& operator<<(std::ostream& os, const Opt& v) { return v ? os << *v : os << "null"; }
// Gives each table row a readable label in gtest output.
void PrintTo(const SimilarCase& c, std::ostream* os) {
    *os << "ref " << c.referencia << " new " << c.novo << " -> " << c.similar;
}

class ValuesSimilar : public ::testing::TestWithParam<SimilarCase> {};

// Each row checks one pair. Similar means referencia/novo stays within about 5 % of 1, or both are
// null, or both are close to zero.
TEST_P(ValuesSimilar, BandIsRelativeToTheNewValue) {
    const SimilarCase& c = GetParam();
    EXPECT_EQ(Equipamento::values_similar(num(c.referencia), num(c.novo)), c.similar);
}

INSTANTIATE_TEST_SUITE_P(Table, ValuesSimilar,
                         ::testing::Values(SimilarCase{100.0, 95.3, true},   // 100/95.3 = 1.0493
                                           SimilarCase{100.0, 105.0, true},  // 0.9524
                                           SimilarCase{100.0, 95.2, false},  // 1.0504
                                           SimilarCase{100.0, 105.3, false}, // 0.9497
                                           SimilarCase{95.2, 100.0, true},   // not symmetric
                                           SimilarCase{100.0, 100.0, true}, SimilarCase{-100.0, -104.0, true},
                                           SimilarCase{100.0, -100.0, false}, SimilarCase{Opt(), Opt(), true},
                                           SimilarCase{Opt(), 0.0, false}, SimilarCase{0.0, Opt(), false},
                                           SimilarCase{5.0, Opt(), false}, SimilarCase{0.0, 0.0, true},
                                           SimilarCase{0.0, 0.0000005, true}, SimilarCase{0.0000005, 0.0, true},
                                           SimilarCase{0.0, 0.5, false}, SimilarCase{0.5, 0.0, false},
                                           SimilarCase{0.0, 0.000002, false}));

// expected is -1 when a flag goes from true to false, 1 when it goes from false to true, and 0
// otherwise.
struct FlagsCase {
    OptB antigo, novo;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const OptB& v) { return v ? os << *v : os << "null"; }
void PrintTo(const FlagsCase& c, std::ostream* os) {
    *os << c.antigo << " -> " << c.novo << " = " << c.expected;
}

class CompareFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(CompareFlags, OnlyAKnownChangeCounts) {
    const FlagsCase& c = GetParam();
    EXPECT_EQ(Equipamento::compare_flags(flag(c.antigo), flag(c.novo)), c.expected);
}

// Every row with a null on either side expects 0. An unknown state never counts as a change, so a
// UPS that stops reporting a flag raises no event.
INSTANTIATE_TEST_SUITE_P(Table, CompareFlags,
                         ::testing::Values(FlagsCase{true, false, -1}, FlagsCase{false, true, 1},
                                           FlagsCase{true, true, 0}, FlagsCase{false, false, 0},
                                           FlagsCase{OptB(), true, 0}, FlagsCase{OptB(), false, 0},
                                           FlagsCase{true, OptB(), 0}, FlagsCase{false, OptB(), 0},
                                           FlagsCase{OptB(), OptB(), 0}));

// --- find_changes ---------------------------------------------------------------

struct ChangeCase {
    // Also used as the generated test name at the end of the table, so it must stay a valid gtest
    // name: letters, digits and underscores only.
    const char* name;
    // Reference flags, then reading flags: bateria_baixa, rede_em_falha,
    // potencia_excessiva, bypass_ativo, queda_abrupta_rede.
    OptB ref_bateria, ref_rede, ref_potencia, ref_bypass, ref_queda;
    OptB bateria, rede, potencia, bypass, queda;
    // Changes come in the order of the fields above: battery, mains, power, bypass, then the
    // abrupt drop.
    std::vector<TipoEvento> expected;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class FindChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FindChanges, ListsChangesInOrder) {
    const ChangeCase& c = GetParam();
    // An Equipamento with an open run; find_changes reports nothing without one, as NoRunNoChanges
    // below shows.
    Equipamento e;
    // A count of one is enough to stand for an open run; the reference's measurements stay unset
    // because only the flags are compared here.
    e.contagem_efetivo = 1;
    e.evento_referencia.bateria_baixa = flag(c.ref_bateria);
    e.evento_referencia.rede_em_falha = flag(c.ref_rede);
    e.evento_referencia.potencia_excessiva = flag(c.ref_potencia);
    e.evento_referencia.bypass_ativo = flag(c.ref_bypass);
    e.evento_referencia.queda_abrupta_rede = flag(c.ref_queda);
    // Flags not set here, such as modo_inversor and carregador_ativo, are absent from both sides,
    // so they cannot produce a change.
    Evento r;
    r.bateria_baixa = flag(c.bateria);
    r.rede_em_falha = flag(c.rede);
    r.potencia_excessiva = flag(c.potencia);
    r.bypass_ativo = flag(c.bypass);
    r.queda_abrupta_rede = flag(c.queda);
    EXPECT_EQ(e.find_changes(r), c.expected);
}

// A named null keeps the long rows aligned and readable.
const OptB N; // null
// QUEDA_ABRUPTA_REDE is reported only when the condition "drop with mains present" begins. One way
// is queda going false to true while rede_em_falha is false. The other is rede going true to false
// while queda is already set, which gives REDE_OK then QUEDA. While mains is failing
// (queda_while_failing) only FALHA_REDE appears. Any null on either side suppresses the related
// change, so in null_rede_queda the drop raises nothing because mains presence is not known.
INSTANTIATE_TEST_SUITE_P(
    Table, FindChanges,
    ::testing::Values(
        ChangeCase{"none", false, false, false, false, false, false, false, false, false, false, {}},
        ChangeCase{"bateria_baixa", false, false, false, false, false, true, false, false, false, false, {BATERIA_BAIXA}},
        ChangeCase{"bateria_ok", true, false, false, false, false, false, false, false, false, false, {BATERIA_OK}},
        ChangeCase{"falha_rede", false, false, false, false, false, false, true, false, false, false, {FALHA_REDE}},
        ChangeCase{"rede_ok", false, true, false, false, false, false, false, false, false, false, {REDE_OK}},
        ChangeCase{"excessiva", false, false, false, false, false, false, false, true, false, false, {POTENCIA_EXCESSIVA}},
        ChangeCase{"normal", false, false, true, false, false, false, false, false, false, false, {POTENCIA_NORMAL}},
        ChangeCase{"bypass_on", false, false, false, false, false, false, false, false, true, false, {BYPASS_ATIVADO}},
        ChangeCase{"bypass_off", false, false, false, true, false, false, false, false, false, false, {BYPASS_DESATIVADO}},
        ChangeCase{"bateria_and_rede", false, false, false, false, false, true, true, false, false, false,
                   {BATERIA_BAIXA, FALHA_REDE}},
        ChangeCase{"all_begin", false, false, false, false, false, true, true, true, true, false,
                   {BATERIA_BAIXA, FALHA_REDE, POTENCIA_EXCESSIVA, BYPASS_ATIVADO}},
        ChangeCase{"all_end", true, true, true, true, false, false, false, false, false, false,
                   {BATERIA_OK, REDE_OK, POTENCIA_NORMAL, BYPASS_DESATIVADO}},
        ChangeCase{"queda_with_mains", false, false, false, false, false, false, false, false, false, true,
                   {QUEDA_ABRUPTA_REDE}},
        // Type 11 when the abrupt drop with mains present begins, not again
        // while it lasts, nor when it ends.
        ChangeCase{"queda_lasting", false, false, false, false, true, false, false, false, false, true, {}},
        ChangeCase{"queda_ends", false, false, false, false, true, false, false, false, false, false, {}},
        // The flag stayed set through a mains failure: the condition (drop
        // with mains present) begins when mains returns.
        ChangeCase{"queda_when_mains_returns", false, true, false, false, true, false, false, false, false, true,
                   {REDE_OK, QUEDA_ABRUPTA_REDE}},
        ChangeCase{"queda_and_bateria", false, false, false, false, false, true, false, false, false, true,
                   {BATERIA_BAIXA, QUEDA_ABRUPTA_REDE}},
        ChangeCase{"queda_while_failing", false, false, false, false, false, false, true, false, false, true, {FALHA_REDE}},
        // A UPS that never reports mains failure (rede_em_falha null).
        ChangeCase{"null_rede_queda", N, N, false, false, false, false, N, false, false, true, {}},
        ChangeCase{"null_to_true", false, N, false, false, false, false, true, false, false, false, {}},
        ChangeCase{"true_to_null", false, true, false, false, false, false, N, false, false, true, {}},
        ChangeCase{"null_bateria", N, false, false, false, false, true, false, false, false, false, {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// This Equipamento never opened a run. Even a clear false-to-true battery change and a new abrupt
// drop produce no changes.
TEST(FindChangesWithoutRun, NoRunNoChanges) {
    Equipamento e;
    e.evento_referencia.bateria_baixa = false;
    Evento r;
    r.bateria_baixa = true;
    r.rede_em_falha = false;
    r.queda_abrupta_rede = true;
    EXPECT_TRUE(e.find_changes(r).empty());
}

// --- ConfiguracaoEquipamento::equal -----------------------------------------------

ConfiguracaoEquipamento configuracao_base() {
    // Every setting is non-null, so bumping any single one in the tests below gives a real
    // difference.
    ConfiguracaoEquipamento c;
    c.versao_firmware = 7;
    c.subtensao_120v = 96.0;
    c.sobretensao_120v = 140.0;
    c.subtensao_220v = 180.0;
    c.sobretensao_220v = 250.0;
    c.tensao_nominal_120v = 115.0;
    c.tensao_nominal_220v = 220.0;
    c.corrente_carregador = 1.5;
    return c;
}

TEST(ConfiguracaoEquipamentoEqual, ToleranceOfOneMillionth) {
    const ConfiguracaoEquipamento a = configuracao_base();
    ConfiguracaoEquipamento b = configuracao_base();
    b.subtensao_120v = 96.0000005;
    EXPECT_TRUE(a.equal(b));
    b.subtensao_120v = 96.000002;
    EXPECT_FALSE(a.equal(b));
}

// Member pointers let one loop change each numeric setting in turn. A fresh copy is built on every
// pass, so exactly one field differs from a each time.
TEST(ConfiguracaoEquipamentoEqual, EverySettingAndTheFirmwareCount) {
    using Field = NumericField<double> ConfiguracaoEquipamento::*;
    const Field fields[] = {&ConfiguracaoEquipamento::subtensao_120v,      &ConfiguracaoEquipamento::sobretensao_120v,
                            &ConfiguracaoEquipamento::subtensao_220v,      &ConfiguracaoEquipamento::sobretensao_220v,
                            &ConfiguracaoEquipamento::tensao_nominal_120v, &ConfiguracaoEquipamento::tensao_nominal_220v,
                            &ConfiguracaoEquipamento::corrente_carregador};
    const ConfiguracaoEquipamento a = configuracao_base();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        ConfiguracaoEquipamento b = configuracao_base();
        // Adding 1.0 is far beyond the millionth tolerance. value() requires the base to be
        // non-null, which configuracao_base guarantees.
        b.*fields[i] = (b.*fields[i]).value() + 1.0;
        EXPECT_FALSE(a.equal(b)) << "field " << i;
    }
    ConfiguracaoEquipamento b = configuracao_base();
    b.versao_firmware = 8;
    EXPECT_FALSE(a.equal(b));
}

// The row's id, its start date and its owning device take no part in equal(); only the settings
// and the firmware count are compared.
TEST(ConfiguracaoEquipamentoEqual, IgnoresIdDateOwnerAndNullFlags) {
    const ConfiguracaoEquipamento a = configuracao_base();
    ConfiguracaoEquipamento b = configuracao_base();
    b.id = 42;
    b.data_inicio = boost::posix_time::time_from_string("2001-02-03 04:05:06");
    b.equipamento_id.set_foreign_key(9);
    EXPECT_TRUE(a.equal(b));
    // Two generation-10 configurations report nothing and compare equal; a
    // null value reads as its stored 0.
    EXPECT_TRUE(ConfiguracaoEquipamento().equal(ConfiguracaoEquipamento()));
    // A zero firmware count and a zero charger current match a default configuration whose fields
    // are null, because a null is compared as 0.
    ConfiguracaoEquipamento zero;
    zero.versao_firmware = 0;
    zero.corrente_carregador = 0.0;
    EXPECT_TRUE(zero.equal(ConfiguracaoEquipamento()));
}

// --- Modelo -------------------------------------------------------------------

TEST_F(EquipamentoTest, FindByCodigo) {
    // Looks up the model by its code through a bound parameter; code 13 is in the fixture's data
    // and code 14 is not.
    const Modelo m = Modelo::find_by_codigo(mapper_, 13);
    EXPECT_EQ(last_sql(), "SELECT * FROM modelo WHERE codigo = :codigo");
    EXPECT_EQ(m.codigo.value(), 13);
    EXPECT_FALSE(m.id.is_null());
    EXPECT_FALSE(m.descricao.value().empty());
    EXPECT_THROW_TEXT(Modelo::find_by_codigo(mapper_, 14), QEL::DB::Exception,
                      "No record found in table 'modelo' with given conditions");
    // The generic row the controller falls back to.
    Modelo generico;
    // The fallback row is the one whose codigo is NULL; it holds a fixed description.
    mapper_.load_first(generico, Conditions("codigo IS NULL"));
    EXPECT_EQ(generico.descricao.value(), "(Nobreak QEL)");
    EXPECT_TRUE(generico.codigo.is_null());
}

// --- columns --------------------------------------------------------------------

TEST_F(EquipamentoTest, ColumnsInDeclaredOrder) {
    // Dumping default-constructed objects is enough to capture each model's INSERT text. The
    // column order checked here is the declared order that evento_insert relies on.
    Evento e;
    mapper_.dump(e);
    EXPECT_EQ(last_sql(), evento_insert);
    Equipamento q;
    mapper_.dump(q);
    EXPECT_EQ(last_sql(),
              "INSERT INTO equipamento (versao_placa, quantidade_baterias, tensao_entrada_nominal,"
              " tensao_saida_nominal, mede_temperatura, mede_tensao_saida, mede_corrente_carregador, tipo_bateria,"
              " modelo_id, configuracao_equipamento_id) VALUES (:versao_placa, :quantidade_baterias,"
              " :tensao_entrada_nominal, :tensao_saida_nominal, :mede_temperatura, :mede_tensao_saida,"
              " :mede_corrente_carregador, :tipo_bateria, :modelo_id, :configuracao_equipamento_id)");
    ConfiguracaoEquipamento c;
    mapper_.dump(c);
    EXPECT_EQ(last_sql(),
              "INSERT INTO configuracao_equipamento (data_inicio, versao_firmware, subtensao_120v, sobretensao_120v,"
              " subtensao_220v, sobretensao_220v, tensao_nominal_120v, tensao_nominal_220v, corrente_carregador,"
              " equipamento_id) VALUES (:data_inicio, :versao_firmware, :subtensao_120v, :sobretensao_120v,"
              " :subtensao_220v, :sobretensao_220v, :tensao_nominal_120v, :tensao_nominal_220v,"
              " :corrente_carregador, :equipamento_id)");
    Modelo m;
    mapper_.dump(m);
    EXPECT_EQ(last_sql(), "INSERT INTO modelo (codigo, descricao) VALUES (:codigo, :descricao)");
}

// Writes a reading with some nulls and reads it back by id, to show that nulls stay null and set
// flags keep their values through SQLite.
TEST_F(EquipamentoTest, EventoRoundTripKeepsNulls) {
    Evento e = reading(221.0);
    e.temperatura.set_null();
    e.rede_em_falha.set_null();
    e.tipo = 0;
    mapper_.dump(e);
    Evento loaded;
    mapper_.load_first(loaded, e.id.value());
    EXPECT_EQ(loaded.created_at.value(), e.created_at.value());
    EXPECT_DOUBLE_EQ(loaded.tensao_entrada.value(), 221.0);
    EXPECT_TRUE(loaded.temperatura.is_null());
    EXPECT_TRUE(loaded.rede_em_falha.is_null());
    EXPECT_TRUE(loaded.carregador_ativo == true);
    EXPECT_TRUE(loaded.bateria_baixa == false);
    EXPECT_TRUE(loaded.equipamento_id.foreign_key().is_null());
}

// --- init_evento, registrar_evento(tipo) ---------------------------------------------

TEST_F(EquipamentoTest, InitEventoPointsAtDeviceAndConfiguration) {
    // init_evento fills in both foreign keys without loading the referenced device (is_loaded is
    // false). The configuration key comes from the device's current configuration.
    Evento e;
    equipamento_.init_evento(e);
    EXPECT_EQ(e.equipamento_id.foreign_key().value(), equipamento_.id.value());
    EXPECT_FALSE(e.equipamento_id.is_loaded());
    EXPECT_EQ(e.configuracao_equipamento_id.foreign_key().value(), configuracao_id_);
}

// Both failure paths throw before anything is written. A device not yet stored cannot be
// referenced, and a stored one without a configuration has a null key. In either case no evento
// row appears and contagem_efetivo stays 0.
TEST_F(EquipamentoTest, InitEventoErrors) {
    Evento e;
    Equipamento unstored;
    EXPECT_THROW_TEXT(unstored.init_evento(e), QEL::DB::Exception,
                      "Cannot associate; object does not yet exist in database");
    Equipamento sem_configuracao;
    mapper_.dump(sem_configuracao);
    EXPECT_THROW_TEXT(sem_configuracao.init_evento(e), QEL::DB::Exception, "Cannot load object; foreign key is null");
    EXPECT_THROW_TEXT(sem_configuracao.registrar_evento(mapper_, FALHA_REDE), QEL::DB::Exception,
                      "Cannot load object; foreign key is null");
    EXPECT_THROW_TEXT(unstored.registrar_evento(mapper_, reading()), QEL::DB::Exception,
                      "Cannot associate; object does not yet exist in database");
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_EQ(unstored.contagem_efetivo, 0);
}

// A typed event goes in as its own row beside the open run; it does not close the run.
TEST_F(EquipamentoTest, EventRowCarriesOnlyTimeTypeAndReferences) {
    equipamento_.registrar_evento(mapper_, reading());
    // writes() returns the write statements since the last call and drains them, so the next call
    // sees only the event's INSERT.
    writes();
    equipamento_.registrar_evento(mapper_, BATERIA_BAIXA);
    ASSERT_EQ(writes(), std::vector<std::string>{evento_insert});
    // The run row took id 1, so the event is the second row.
    const int id = 2;
    EXPECT_EQ(integer(id, "tipo"), 8);
    EXPECT_EQ(integer(id, "equipamento_id"), equipamento_.id.value());
    EXPECT_EQ(integer(id, "configuracao_equipamento_id"), configuracao_id_);
    EXPECT_EQ(std::any_cast<std::string>(column(id, "created_at")).size(), 15u);
    // Every measurement and flag of the event row is NULL; only time, type and the two references
    // are stored.
    EXPECT_EQ(std::any_cast<int>(cell("SELECT COUNT(*) FROM evento WHERE id = 2 AND tensao_entrada IS NULL AND"
                                      " carga IS NULL AND bateria_baixa IS NULL AND carregador_ativo IS NULL")),
              1);
    // The run stays open: a similar reading still merges.
    EXPECT_EQ(equipamento_.contagem_efetivo, 1);
    // The run is still open after the event, so this similar reading merges without a write and
    // the count goes from 1 to 2.
    equipamento_.registrar_evento(mapper_, reading(221.0));
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(equipamento_.contagem_efetivo, 2);
}

// --- the merge rule ------------------------------------------------------------------

TEST_F(EquipamentoTest, RunOf220_221_219ThenDissimilar240) {
    // Four readings with minimum and maximum input voltages. The first three fall within 5 % of r1
    // on every measurement. r4 at 240 V gives 220/240 = 0.917 and falls outside.
    Evento r1 = reading(220.0);
    r1.tensao_entrada_minima = 218.0;
    r1.tensao_entrada_maxima = 222.0;
    Evento r2 = reading(221.0);
    r2.tensao_entrada_minima = 217.0;
    r2.tensao_entrada_maxima = 223.0;
    Evento r3 = reading(219.0);
    r3.tensao_entrada_minima = 216.0;
    r3.tensao_entrada_maxima = 221.0;
    Evento r4 = reading(240.0);
    r4.tensao_entrada_minima = 239.0;
    r4.tensao_entrada_maxima = 241.0;

    equipamento_.registrar_evento(mapper_, r1);
    EXPECT_EQ(writes(), std::vector<std::string>{evento_insert});
    // The run's row was inserted at once. The running average (evento_efetivo) and the fixed
    // reference (evento_referencia) share that row's id.
    const int run = equipamento_.evento_efetivo.id.value();
    EXPECT_EQ(equipamento_.evento_referencia.id.value(), run);
    EXPECT_EQ(equipamento_.contagem_efetivo, 1);
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada"), 220.0);
    EXPECT_EQ(integer(run, "tipo"), 0);

    // Merging happens in memory: no write, and the average becomes (220 + 221) / 2 = 220.5. After
    // r3 it becomes (220 + 221 + 219) / 3 = 220.0.
    equipamento_.registrar_evento(mapper_, r2);
    EXPECT_TRUE(writes().empty());
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.tensao_entrada.value(), 220.5);
    equipamento_.registrar_evento(mapper_, r3);
    EXPECT_TRUE(writes().empty());
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.tensao_entrada.value(), 220.0);
    EXPECT_EQ(equipamento_.contagem_efetivo, 3);
    // The row still shows the first reading.
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada_minima"), 218.0);
    // The reference is the first reading, not the average.
    EXPECT_DOUBLE_EQ(equipamento_.evento_referencia.tensao_entrada.value(), 220.0);
    EXPECT_DOUBLE_EQ(equipamento_.evento_referencia.tensao_entrada_minima.value(), 218.0);

    // r4 closes the run. The UPDATE writes the average and the extremes to the run's row, then an
    // INSERT opens a new run for r4.
    equipamento_.registrar_evento(mapper_, r4);
    EXPECT_EQ(writes(), (std::vector<std::string>{evento_update(run), evento_insert}));
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada"), 220.0);
    // The lowest minimum over the run is 216 (from r3) and the highest maximum is 223 (from r2).
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada_minima"), 216.0);
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada_maxima"), 223.0);
    EXPECT_DOUBLE_EQ(real(run, "carga"), 50.0);
    EXPECT_EQ(integer(run, "tipo"), 0);
    EXPECT_EQ(integer(run, "equipamento_id"), equipamento_.id.value());
    // The closed row keeps the creation time of the run's first reading.
    EXPECT_EQ(std::any_cast<std::string>(column(run, "created_at")), r1.created_at.to_db_text());

    // The new run's row follows directly and starts over with a count of 1.
    const int next = equipamento_.evento_efetivo.id.value();
    EXPECT_EQ(next, run + 1);
    EXPECT_EQ(equipamento_.contagem_efetivo, 1);
    EXPECT_DOUBLE_EQ(real(next, "tensao_entrada"), 240.0);
    EXPECT_DOUBLE_EQ(real(next, "tensao_entrada_minima"), 239.0);
    EXPECT_EQ(count_rows("evento"), 2);
}

// 214 V is within 5 % of the first reading, 220 V (|1 - 220/214| = 2.8 %),
// but not of the average after 231 V, 225.5 V (5.4 %): compared with the
// first reading the three make one run.
TEST_F(EquipamentoTest, RunOf220_231_214IsComparedWithTheFirstReadingNotTheAverage) {
    // 220 then 231: 220/231 = 0.952, inside the band, so the average becomes 225.5.
    equipamento_.registrar_evento(mapper_, reading(220.0));
    const int run = equipamento_.evento_efetivo.id.value();
    equipamento_.registrar_evento(mapper_, reading(231.0));
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.tensao_entrada.value(), 225.5);
    // 214 is compared with the first reading: 220/214 = 1.028, so it merges. Against the average
    // 225.5/214 = 1.054, it would have closed the run.
    equipamento_.registrar_evento(mapper_, reading(214.0));
    EXPECT_EQ(equipamento_.contagem_efetivo, 3);
    EXPECT_EQ(equipamento_.evento_efetivo.id.value(), run);
    EXPECT_EQ(count_rows("evento"), 1);
    // The flush writes (220 + 231 + 214) / 3 ≈ 221.67 to the run's row.
    equipamento_.flush_evento_efetivo(mapper_);
    EXPECT_DOUBLE_EQ(real(run, "tensao_entrada"), (220.0 + 231.0 + 214.0) / 3);
}

// b differs from a by a few percent on each measurement. From the averages checked below, a's
// values are 120, 13.6, 50, 1.0 and 30. For example 50/52 = 0.96, so b merges and each average
// lies halfway between the two.
TEST_F(EquipamentoTest, AveragesEveryMeasurementAndKeepsTheExtremes) {
    Evento a = reading();
    Evento b = reading();
    b.tensao_saida = 122.0;
    b.tensao_bateria = 13.0;
    b.carga = 52.0;
    b.corrente_carregador = 1.02;
    b.temperatura = 31.0;
    b.tensao_entrada_minima = 219.0; // higher than a's: the run keeps 218
    b.tensao_entrada_maxima = 221.0; // lower than a's: the run keeps 222
    equipamento_.registrar_evento(mapper_, a);
    equipamento_.registrar_evento(mapper_, b);
    const Evento& ef = equipamento_.evento_efetivo;
    EXPECT_DOUBLE_EQ(ef.tensao_saida.value(), 121.0);
    EXPECT_DOUBLE_EQ(ef.tensao_bateria.value(), 13.3);
    EXPECT_DOUBLE_EQ(ef.carga.value(), 51.0);
    EXPECT_DOUBLE_EQ(ef.corrente_carregador.value(), 1.01);
    EXPECT_DOUBLE_EQ(ef.temperatura.value(), 30.5);
    // The minimum keeps the lowest and the maximum the highest seen in the run, not an average.
    EXPECT_DOUBLE_EQ(ef.tensao_entrada_minima.value(), 218.0);
    EXPECT_DOUBLE_EQ(ef.tensao_entrada_maxima.value(), 222.0);
    EXPECT_EQ(ef.id.value(), equipamento_.evento_referencia.id.value());
    EXPECT_EQ(ef.created_at.value(), a.created_at.value());
}

// Two null temperatures count as similar, so b merges. The merged average, however, is 0.0 rather
// than null, and the flush stores that 0.
TEST_F(EquipamentoTest, NullTemperatureBecomesZeroAfterTheFirstMerge) {
    Evento a = reading();
    a.temperatura.set_null();
    Evento b = a;
    equipamento_.registrar_evento(mapper_, a);
    const int run = equipamento_.evento_efetivo.id.value();
    EXPECT_FALSE(column(run, "temperatura").has_value());
    equipamento_.registrar_evento(mapper_, b);
    EXPECT_EQ(equipamento_.contagem_efetivo, 2);
    EXPECT_FALSE(equipamento_.evento_efetivo.temperatura.is_null());
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.temperatura.value(), 0.0);
    writes();
    equipamento_.flush_evento_efetivo(mapper_);
    EXPECT_EQ(writes(), std::vector<std::string>{evento_update(run)});
    EXPECT_DOUBLE_EQ(real(run, "temperatura"), 0.0);
    // A flush closes the run, so the count returns to 0.
    EXPECT_EQ(equipamento_.contagem_efetivo, 0);
}

// Each of the ten measurements decides on its own: 4 % off merges, 10 % off
// (relative to the new value) closes the run; a flag that differs from the
// reference, null included, closes it too.
struct ChangeOf {
    const char* name;
    void (*apply)(Evento&);
    bool merges;
};

void PrintTo(const ChangeOf& c, std::ostream* os) { *os << c.name; }

// Combines the device fixture with a parameter, so each row runs against a stored device with its
// configuration.
class MergeDecision : public EquipamentoTest, public ::testing::WithParamInterface<ChangeOf> {};

// merge_evento is asked first on its own; when it merges it already adds the
// reading, and registrar_evento then adds it once more (3 in the run).
TEST_P(MergeDecision, ClosesOrFolds) {
    // Opens a run with an unchanged reading, then drains its INSERT so only the decision's writes
    // are checked.
    equipamento_.registrar_evento(mapper_, reading());
    const int run = equipamento_.evento_efetivo.id.value();
    writes();
    Evento r = reading();
    GetParam().apply(r);
    // A merging call to merge_evento already folds r into the run, making 2. The registrar_evento
    // call that follows folds it once more, making 3. A refused merge leaves the run as it was for
    // registrar_evento to close.
    EXPECT_EQ(equipamento_.merge_evento(r), GetParam().merges);
    equipamento_.registrar_evento(mapper_, r);
    if (GetParam().merges) {
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(equipamento_.contagem_efetivo, 3);
    } else {
        EXPECT_EQ(writes(), (std::vector<std::string>{evento_update(run), evento_insert}));
        EXPECT_EQ(equipamento_.contagem_efetivo, 1);
        EXPECT_NE(equipamento_.evento_efetivo.id.value(), run);
    }
}

// These macros build captureless lambdas, which convert to the function-pointer member apply.
// SCALE reads value(), so it only suits fields that reading() sets.
#define SCALE(field, factor) \
    [](Evento& e) { e.field = e.field.value() * (factor); }
#define SET_FLAG(field, value) [](Evento& e) { e.field = (value); }
#define NULL_FLAG(field) [](Evento& e) { e.field.set_null(); }

INSTANTIATE_TEST_SUITE_P(
    Table, MergeDecision,
    ::testing::Values(
        ChangeOf{"tensao_entrada_near", SCALE(tensao_entrada, 1.04), true},
        ChangeOf{"tensao_entrada", SCALE(tensao_entrada, 1.1), false},
        ChangeOf{"tensao_saida", SCALE(tensao_saida, 0.9), false},
        ChangeOf{"tensao_entrada_nominal", [](Evento& e) { e.tensao_entrada_nominal = 120.0; }, false},
        ChangeOf{"tensao_saida_nominal", [](Evento& e) { e.tensao_saida_nominal = 220.0; }, false},
        ChangeOf{"tensao_entrada_minima", SCALE(tensao_entrada_minima, 0.9), false},
        ChangeOf{"tensao_entrada_minima_near", SCALE(tensao_entrada_minima, 0.97), true},
        ChangeOf{"tensao_entrada_maxima", SCALE(tensao_entrada_maxima, 1.1), false},
        ChangeOf{"temperatura", SCALE(temperatura, 1.1), false},
        ChangeOf{"temperatura_null", [](Evento& e) { e.temperatura.set_null(); }, false},
        ChangeOf{"corrente_carregador", SCALE(corrente_carregador, 1.1), false},
        ChangeOf{"tensao_bateria", SCALE(tensao_bateria, 0.9), false},
        ChangeOf{"tensao_bateria_near", SCALE(tensao_bateria, 0.96), true},
        ChangeOf{"carga", SCALE(carga, 1.1), false},
        ChangeOf{"carga_zero", [](Evento& e) { e.carga = 0.0; }, false},
        ChangeOf{"potencia_excessiva", SET_FLAG(potencia_excessiva, true), false},
        ChangeOf{"modo_inversor", SET_FLAG(modo_inversor, true), false},
        ChangeOf{"bateria_baixa", SET_FLAG(bateria_baixa, true), false},
        ChangeOf{"rede_em_falha", SET_FLAG(rede_em_falha, true), false},
        ChangeOf{"queda_abrupta_rede", SET_FLAG(queda_abrupta_rede, true), false},
        ChangeOf{"bypass_ativo", SET_FLAG(bypass_ativo, true), false},
        ChangeOf{"carregador_ativo", SET_FLAG(carregador_ativo, false), false},
        ChangeOf{"carregador_ativo_null", NULL_FLAG(carregador_ativo), false},
        ChangeOf{"rede_em_falha_null", NULL_FLAG(rede_em_falha), false}),
    [](const ::testing::TestParamInfo<ChangeOf>& info) { return std::string(info.param.name); });

// A load of 0 against 0.5 is not similar (zero against a nonzero value fails). The second reading
// starts a new run, which holds 0.5.
TEST_F(EquipamentoTest, LoadFromZeroToHalfClosesTheRun) {
    Evento a = reading();
    a.carga = 0.0;
    Evento b = reading();
    b.carga = 0.5;
    equipamento_.registrar_evento(mapper_, a);
    equipamento_.registrar_evento(mapper_, b);
    EXPECT_EQ(count_rows("evento"), 2);
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.carga.value(), 0.5);
}

// 220/240 = 0.917 and 240/220 = 1.091 are both outside the band, so each reading closes the
// previous run and inserts its own row.
TEST_F(EquipamentoTest, AlternatingReadingsMakeOneRowEach) {
    for (double v : {220.0, 240.0, 220.0, 240.0}) equipamento_.registrar_evento(mapper_, reading(v));
    EXPECT_EQ(count_rows("evento"), 4);
}

// statements_ also records reads, so an empty list proves that a flush without a run does not
// touch the database at all.
TEST_F(EquipamentoTest, FlushWithoutRunDoesNothing) {
    equipamento_.flush_evento_efetivo(mapper_);
    EXPECT_TRUE(statements_.empty());
    equipamento_.registrar_evento(mapper_, reading());
    equipamento_.flush_evento_efetivo(mapper_);
    writes();
    // A second flush finds the run already closed, with a count of 0, and writes nothing.
    equipamento_.flush_evento_efetivo(mapper_); // already closed
    EXPECT_TRUE(writes().empty());
    // After a flush the next reading opens a new run.
    equipamento_.registrar_evento(mapper_, reading());
    EXPECT_EQ(writes(), std::vector<std::string>{evento_insert});
    EXPECT_EQ(count_rows("evento"), 2);
}

// The count is reset even when the UPDATE throws, so a broken table does not leave a run that can
// never close.
TEST_F(EquipamentoTest, FailingFlushStillClosesTheRun) {
    equipamento_.registrar_evento(mapper_, reading());
    setup_sql("DROP TABLE evento");
    EXPECT_THROW(equipamento_.flush_evento_efetivo(mapper_), Torvi::DB::Adapters::SQLite::Exception);
    EXPECT_EQ(equipamento_.contagem_efetivo, 0);
}

// When the new run's INSERT fails, the count, both ids and the reference values stay as they were,
// so the old run can still be closed.
TEST_F(EquipamentoTest, FailingInsertKeepsTheRunAsItWas) {
    equipamento_.registrar_evento(mapper_, reading());
    const int run = equipamento_.evento_efetivo.id.value();
    setup_sql("DROP TABLE evento");
    EXPECT_THROW(equipamento_.init_evento_efetivo(mapper_, reading(240.0)), Torvi::DB::Adapters::SQLite::Exception);
    EXPECT_EQ(equipamento_.contagem_efetivo, 1);
    EXPECT_EQ(equipamento_.evento_referencia.id.value(), run);
    EXPECT_EQ(equipamento_.evento_efetivo.id.value(), run);
    EXPECT_DOUBLE_EQ(equipamento_.evento_referencia.tensao_entrada.value(), 220.0);
}

// After a delete of the data rows SQLite gives the deleted run row's id to
// the next row, here an event; closing the run must leave that event alone
// and store the run as a row of its own.
TEST_F(EquipamentoTest, FlushAfterTheDataRowsWereDeletedKeepsTheEventThatTookTheId) {
    equipamento_.registrar_evento(mapper_, reading(220.0));
    equipamento_.registrar_evento(mapper_, reading(222.0));
    const int run = equipamento_.evento_efetivo.id.value();
    setup_sql("DELETE FROM evento WHERE tipo = 0");
    equipamento_.registrar_evento(mapper_, FALHA_COMUNICACAO);
    ASSERT_EQ(integer(run, "tipo"), FALHA_COMUNICACAO) << "the event did not reuse the id: the case shows nothing";

    // The guarded UPDATE does not match the event row, because its tipo differs. The run is then
    // stored as a new DADO row with 221, and the event keeps its NULL measurements.
    equipamento_.flush_evento_efetivo(mapper_);
    EXPECT_EQ(integer(run, "tipo"), FALHA_COMUNICACAO);
    EXPECT_FALSE(column(run, "tensao_entrada").has_value());
    const int novo = equipamento_.evento_efetivo.id.value();
    EXPECT_NE(novo, run);
    EXPECT_EQ(integer(novo, "tipo"), DADO);
    EXPECT_DOUBLE_EQ(real(novo, "tensao_entrada"), 221.0);
    EXPECT_EQ(count_rows("evento"), 2);
}

// A flag flip is reported by find_changes and also closes the run, so a second row appears.
TEST_F(EquipamentoTest, ChangedFlagGivesTheChangeAndANewRun) {
    equipamento_.registrar_evento(mapper_, reading());
    Evento r = reading();
    r.bateria_baixa = true;
    EXPECT_EQ(equipamento_.find_changes(r), std::vector<TipoEvento>{BATERIA_BAIXA});
    equipamento_.registrar_evento(mapper_, r);
    EXPECT_EQ(count_rows("evento"), 2);
    // The new run's reference carries the new flag: no repeated change.
    Evento same = reading();
    same.bateria_baixa = true;
    EXPECT_TRUE(equipamento_.find_changes(same).empty());
}

} // namespace
