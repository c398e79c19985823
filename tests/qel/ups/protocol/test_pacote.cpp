// Data and response packets: classification and decoding of every byte.
#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>

using namespace QEL::UPS::Protocol;
using namespace QEL::UPS::Types;
using QEL::DB::BooleanField;
using QEL::DB::NumericField;
using QEL::DB::Model::ConfiguracaoEquipamento;
using QEL::DB::Model::Equipamento;
using QEL::DB::Model::Evento;
using qeltest::hex;

namespace {

// Decoding stamps the local time in whole seconds.
void expect_now(const QEL::DB::DateTimeField& field)
{
    // A null timestamp fails here at once, before value() is read.
    ASSERT_FALSE(field.is_null());
    // second_clock gives whole seconds, so a two-second window allows the clock to tick between
    // decoding and this read.
    const auto now = boost::posix_time::second_clock::local_time();
    EXPECT_LE(field.value(), now);
    EXPECT_GE(field.value(), now - boost::posix_time::seconds(2));
    // Zero fractional seconds shows the stamp is truncated to whole seconds.
    EXPECT_EQ(field.value().time_of_day().fractional_seconds(), 0);
}

// Turning a null field into nullopt lets one EXPECT_EQ check both that the field is set and its
// value; a null field then fails the comparison instead of being read.
std::optional<bool> opt(const BooleanField& f)
{
    return f.is_null() ? std::nullopt : std::optional<bool>(f.value());
}

std::optional<double> opt(const NumericField<double>& f)
{
    return f.is_null() ? std::nullopt : std::optional<double>(f.value());
}

// 'D', input DC 00 (220 V), battery 0x88, load 0x32, min 6E 00, max 82 00,
// output 7F 00, temperature 0x1E, charger 0x32, flags, 3 reserved bytes.
Bytes dados20(std::uint8_t flags, std::uint8_t carga = 0x32)
{
    // Offsets: 0 letter, 1-2 input, 3 battery, 4 load, 5-6 min, 7-8 max, 9-10 output, 11
    // temperature, 12 charger, 13 flags, 14-16 reserved; 17 bytes in all.
    Bytes b = hex("44 DC 00 88 32 6E 00 82 00 7F 00 1E 32 00 AA BB CC");
    // Load sits at offset 4; the overload test varies it around its threshold.
    b[4] = carga;
    // With flags 0x00 both nominal voltages decode as 120 V and every boolean as false.
    b[13] = flags;
    return b;
}

// 'S', model 0x2A, board 3, firmware 0x11, reserved 0xEE, 2 batteries,
// thresholds 96 140 180 250, nominal 115 220, flags, charger 0x32.
Bytes resposta20(std::uint8_t flags = 0x00)
{
    // Offsets: 0 letter, 1 model, 2 board, 3 firmware, 4 reserved, 5 batteries, 6-9 thresholds,
    // 10-11 nominals, 12 flags, 13 charger; 14 bytes.
    Bytes b = hex("53 2A 03 11 EE 02 60 8C B4 FA 73 DC 00 32");
    b[12] = flags;
    return b;
}

} // namespace

// --- classification ---------------------------------------------------------------

enum class Kind { None, Dados10, Dados20, Resposta10, Resposta20 };

// One classification row: first byte, payload length, and which packet type should come out, if
// any.
struct ClassCase {
    const char* name;
    std::uint8_t letter;
    std::size_t length;
    Kind kind;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, ByLetterAndLength)
{
    const ClassCase& c = GetParam();
    // All bytes but the first are zero, so only the letter and the length can drive the result.
    Bytes payload(c.length, 0x00);
    // The guard keeps the zero-length row from writing past an empty buffer.
    if (!payload.empty())
        payload[0] = c.letter;
    const PacoteClassificado p = classificar_pacote(payload);
    switch (c.kind) {
    // None means neither a data packet nor a response was produced.
    case Kind::None:
        EXPECT_TRUE(p.empty());
        EXPECT_FALSE(p.dados);
        EXPECT_FALSE(p.resposta);
        break;
    case Kind::Dados10:
        ASSERT_TRUE(p.dados);
        EXPECT_FALSE(p.resposta);
        EXPECT_NE(dynamic_cast<PacoteDados10*>(p.dados.get()), nullptr);
        // The decoded packet must keep exactly the bytes it was built from.
        EXPECT_EQ(p.dados->data(), payload);
        break;
    case Kind::Dados20:
        ASSERT_TRUE(p.dados);
        EXPECT_FALSE(p.resposta);
        EXPECT_NE(dynamic_cast<PacoteDados20*>(p.dados.get()), nullptr);
        EXPECT_EQ(p.dados->data(), payload);
        break;
    case Kind::Resposta10:
        ASSERT_TRUE(p.resposta);
        EXPECT_FALSE(p.dados);
        EXPECT_NE(dynamic_cast<PacoteResposta10*>(p.resposta.get()), nullptr);
        EXPECT_EQ(p.resposta->data(), payload);
        break;
    case Kind::Resposta20:
        ASSERT_TRUE(p.resposta);
        EXPECT_FALSE(p.dados);
        EXPECT_NE(dynamic_cast<PacoteResposta20*>(p.resposta.get()), nullptr);
        EXPECT_EQ(p.resposta->data(), payload);
        break;
    }
}

// Only D17, D9, S14 and S6 classify. The other rows try lengths one off each valid length, the
// other letter's valid lengths (D14, D6, S17, S9), lowercase letters, other first bytes and an
// empty payload; all must yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(ClassCase{"D17", 'D', 17, Kind::Dados20}, ClassCase{"D9", 'D', 9, Kind::Dados10},
                      ClassCase{"S14", 'S', 14, Kind::Resposta20}, ClassCase{"S6", 'S', 6, Kind::Resposta10},
                      ClassCase{"D10", 'D', 10, Kind::None}, ClassCase{"D16", 'D', 16, Kind::None},
                      ClassCase{"D18", 'D', 18, Kind::None}, ClassCase{"D8", 'D', 8, Kind::None},
                      ClassCase{"D14", 'D', 14, Kind::None}, ClassCase{"D6", 'D', 6, Kind::None},
                      ClassCase{"D1", 'D', 1, Kind::None}, ClassCase{"S13", 'S', 13, Kind::None},
                      ClassCase{"S15", 'S', 15, Kind::None}, ClassCase{"S5", 'S', 5, Kind::None},
                      ClassCase{"S17", 'S', 17, Kind::None}, ClassCase{"S9", 'S', 9, Kind::None},
                      ClassCase{"S1", 'S', 1, Kind::None}, ClassCase{"lower_d9", 'd', 9, Kind::None},
                      ClassCase{"lower_s6", 's', 6, Kind::None}, ClassCase{"X9", 'X', 9, Kind::None},
                      ClassCase{"FF17", 0xFF, 17, Kind::None}, ClassCase{"empty", 'D', 0, Kind::None}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// --- Reader ------------------------------------------------------------------------

TEST(PacoteReader, LittleEndianAndAdvancing)
{
    // Each read_int(n) takes the next n bytes, least significant first: at offset 2 the bytes 02
    // 03 give 0x0302.
    const Bytes data = hex("44 01 02 03 04 05 06 07 08 09 0A");
    Pacote::Reader reader(data, 1);
    EXPECT_EQ(reader.read_int(1), 0x01u);
    EXPECT_EQ(reader.read_int(2), 0x0302u);
    EXPECT_EQ(reader.read_int(3), 0x060504u);
    EXPECT_EQ(reader.read_int(4), 0x0A090807u);
    // Starting at 1 and reading 1+2+3+4 bytes ends at 11, the payload size.
    EXPECT_EQ(reader.offset(), data.size());
}

TEST(PacoteReader, ReadingPastTheEndIsRefused)
{
    const Bytes data = hex("44 01 02");
    // Starting at offset 2 of a 3-byte payload, one byte is left.
    Pacote::Reader reader(data, 2);
    try {
        // Two bytes would end at offset 4, past size 3, so the bounds check throws; its message is
        // the text of the failed condition.
        reader.read_int(2);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "offset_ + count <= data_.size()");
    }
    // The refused read did not move the offset, so the remaining byte 0x02 is still readable once.
    EXPECT_EQ(reader.read_int(1), 0x02u);
    // Now at the end, even a one-byte read is refused.
    EXPECT_THROW(reader.read_int(1), std::logic_error);
    // A decoder given a short payload (bypassing the classification) fails
    // cleanly instead of reading beyond it.
    EXPECT_THROW(PacoteDados20(hex("44 01 02")).get_evento(), std::logic_error);
    EXPECT_THROW(PacoteResposta20(hex("53 01")).get_configuracao_equipamento(), std::logic_error);
}

// --- data packets --------------------------------------------------------------------

TEST(PacoteDados10, DecodesTheExamplePayload)
{
    // Values: 0x7B = 123 V input, 0x88 = 136 read as 13.6 V battery, 0x32 = 50 load, 0x6E/0x82 =
    // 110/130, 0x7F = 127 output. Flags 0x31 set bit 0 (inverter) and bits 4 and 5 (220 V input
    // and output nominal).
    const Evento e = PacoteDados10(hex("44 7B 88 32 6E 82 7F 00 31")).get_evento();
    EXPECT_EQ(opt(e.tensao_entrada), 123.0);
    EXPECT_NEAR(e.tensao_bateria.value(), 13.6, 1e-9);
    EXPECT_FALSE(e.tensao_bateria.is_null());
    EXPECT_EQ(opt(e.carga), 50.0);
    EXPECT_EQ(opt(e.tensao_entrada_minima), 110.0);
    EXPECT_EQ(opt(e.tensao_entrada_maxima), 130.0);
    EXPECT_EQ(opt(e.tensao_saida), 127.0);
    EXPECT_EQ(opt(e.modo_inversor), true);
    EXPECT_EQ(opt(e.potencia_excessiva), false);
    EXPECT_EQ(opt(e.queda_abrupta_rede), false);
    EXPECT_EQ(opt(e.bateria_baixa), false);
    EXPECT_EQ(opt(e.tensao_entrada_nominal), 220.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), 220.0);
    // Not reported by generation 10.
    EXPECT_TRUE(e.rede_em_falha.is_null());
    EXPECT_TRUE(e.bypass_ativo.is_null());
    EXPECT_TRUE(e.carregador_ativo.is_null());
    EXPECT_TRUE(e.temperatura.is_null());
    EXPECT_TRUE(e.corrente_carregador.is_null());
    EXPECT_TRUE(e.tipo.is_null());
    EXPECT_TRUE(e.id.is_null());
    EXPECT_TRUE(e.equipamento_id.foreign_key().is_null());
    EXPECT_TRUE(e.configuracao_equipamento_id.foreign_key().is_null());
    expect_now(e.created_at);
}

// Where a flags bit should land: one boolean field, plus the two nominal-voltage results.
struct FlagBitCase {
    int bit;
    BooleanField Evento::*field; // null for the nominal-voltage bits
    bool entrada_220, saida_220;
};

void PrintTo(const FlagBitCase& c, std::ostream* os) { *os << "bit " << c.bit; }

class PacoteDados10Flags : public ::testing::TestWithParam<FlagBitCase> {};

TEST_P(PacoteDados10Flags, OneBitOneField)
{
    const FlagBitCase& c = GetParam();
    // Generation-10 flags sit at offset 8, the last of 9 bytes.
    Bytes b = hex("44 7B 88 32 6E 82 7F 00 00");
    // Exactly one bit is set per row.
    b[8] = static_cast<std::uint8_t>(1u << c.bit);
    const Evento e = PacoteDados10(b).get_evento();
    BooleanField Evento::*const all[] = {&Evento::modo_inversor, &Evento::bateria_baixa, &Evento::potencia_excessiva,
                                         &Evento::queda_abrupta_rede};
    // Only the field named by the row may be true; a null row field means all four must be false.
    for (auto field : all)
        EXPECT_EQ(opt(e.*field), field == c.field) << "bit " << c.bit;
    EXPECT_EQ(opt(e.tensao_entrada_nominal), c.entrada_220 ? 220.0 : 120.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), c.saida_220 ? 220.0 : 120.0);
}

// Bits 4 and 5 switch input and output nominal from 120 V to 220 V; bits 6 and 7 change nothing
// decoded.
INSTANTIATE_TEST_SUITE_P(Table, PacoteDados10Flags,
                         ::testing::Values(FlagBitCase{0, &Evento::modo_inversor, false, false},
                                           FlagBitCase{1, &Evento::bateria_baixa, false, false},
                                           FlagBitCase{2, &Evento::potencia_excessiva, false, false},
                                           FlagBitCase{3, &Evento::queda_abrupta_rede, false, false},
                                           FlagBitCase{4, nullptr, true, false}, FlagBitCase{5, nullptr, false, true},
                                           FlagBitCase{6, nullptr, false, false},
                                           FlagBitCase{7, nullptr, false, false}));

TEST(PacoteDados20, DecodesEveryField)
{
    // Worked values: DC 00 = 220 V input, 0x1E = 30 degrees, charger 0x32 = 50 steps of 0.05 A.
    // Flags 0x00 give 120 V nominals and every boolean false.
    const Evento e = PacoteDados20(dados20(0x00)).get_evento();
    EXPECT_EQ(opt(e.tensao_entrada), 220.0);
    EXPECT_NEAR(e.tensao_bateria.value(), 13.6, 1e-9);
    EXPECT_EQ(opt(e.carga), 50.0);
    EXPECT_EQ(opt(e.tensao_entrada_minima), 110.0);
    EXPECT_EQ(opt(e.tensao_entrada_maxima), 130.0);
    EXPECT_EQ(opt(e.tensao_saida), 127.0);
    EXPECT_EQ(opt(e.temperatura), 30.0);
    EXPECT_NEAR(e.corrente_carregador.value(), 2.5, 1e-9); // 0x32 x 0.05
    EXPECT_FALSE(e.corrente_carregador.is_null());
    EXPECT_EQ(opt(e.tensao_entrada_nominal), 120.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), 120.0);
    EXPECT_EQ(opt(e.modo_inversor), false);
    EXPECT_EQ(opt(e.bateria_baixa), false);
    EXPECT_EQ(opt(e.rede_em_falha), false);
    EXPECT_EQ(opt(e.queda_abrupta_rede), false);
    EXPECT_EQ(opt(e.bypass_ativo), false);
    EXPECT_EQ(opt(e.carregador_ativo), false);
    EXPECT_EQ(opt(e.potencia_excessiva), false);
    EXPECT_TRUE(e.tipo.is_null());
    EXPECT_TRUE(e.id.is_null());
    expect_now(e.created_at);
}

TEST(PacoteDados20, InputVoltageIsLittleEndian)
{
    Bytes b = dados20(0x00);
    EXPECT_EQ(PacoteDados20(b).get_evento().tensao_entrada.value(), 220.0); // DC 00
    b[1] = 0x00;
    b[2] = 0x01;
    // Bytes 00 01 read as 0x0100 = 256, so byte 1 is the low byte.
    EXPECT_EQ(PacoteDados20(b).get_evento().tensao_entrada.value(), 256.0);
    // The other two-byte fields too.
    b[5] = 0x01;
    b[6] = 0x01;
    b[9] = 0x02;
    b[10] = 0x01;
    const Evento e = PacoteDados20(b).get_evento();
    EXPECT_EQ(e.tensao_entrada_minima.value(), 257.0);
    // 01 01 gives 257 for the minimum and 02 01 gives 258 for the output, the same byte order.
    EXPECT_EQ(e.tensao_saida.value(), 258.0);
}

TEST(PacoteDados20, OverloadComesFromTheLoadAlone)
{
    // Overload turns on at a load of 105 and stays on through 255, off at 104 and 0.
    EXPECT_EQ(opt(PacoteDados20(dados20(0x00, 105)).get_evento().potencia_excessiva), true);
    // With every flag bit set and load 104, overload is still off, so no flags bit feeds it.
    EXPECT_EQ(opt(PacoteDados20(dados20(0xFF, 104)).get_evento().potencia_excessiva), false);
    EXPECT_EQ(opt(PacoteDados20(dados20(0x04, 104)).get_evento().potencia_excessiva), false);
    EXPECT_EQ(opt(PacoteDados20(dados20(0x00, 255)).get_evento().potencia_excessiva), true);
    EXPECT_EQ(opt(PacoteDados20(dados20(0x00, 0)).get_evento().potencia_excessiva), false);
}

class PacoteDados20Flags : public ::testing::TestWithParam<FlagBitCase> {};

TEST_P(PacoteDados20Flags, OneBitOneField)
{
    const FlagBitCase& c = GetParam();
    // Load stays at the default 0x32, below the overload threshold, so potencia_excessiva is false
    // on every row.
    const Evento e = PacoteDados20(dados20(static_cast<std::uint8_t>(1u << c.bit))).get_evento();
    BooleanField Evento::*const all[] = {&Evento::modo_inversor,      &Evento::bateria_baixa, &Evento::rede_em_falha,
                                         &Evento::queda_abrupta_rede, &Evento::bypass_ativo,  &Evento::carregador_ativo};
    for (auto field : all)
        EXPECT_EQ(opt(e.*field), field == c.field) << "bit " << c.bit;
    EXPECT_EQ(opt(e.potencia_excessiva), false);
    EXPECT_EQ(opt(e.tensao_entrada_nominal), c.entrada_220 ? 220.0 : 120.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), c.saida_220 ? 220.0 : 120.0);
}

// In generation 20, bits 6 and 7 carry bypass and charger activity, and bit 2 carries grid failure
// instead of overload.
INSTANTIATE_TEST_SUITE_P(Table, PacoteDados20Flags,
                         ::testing::Values(FlagBitCase{0, &Evento::modo_inversor, false, false},
                                           FlagBitCase{1, &Evento::bateria_baixa, false, false},
                                           FlagBitCase{2, &Evento::rede_em_falha, false, false},
                                           FlagBitCase{3, &Evento::queda_abrupta_rede, false, false},
                                           FlagBitCase{4, nullptr, true, false}, FlagBitCase{5, nullptr, false, true},
                                           FlagBitCase{6, &Evento::bypass_ativo, false, false},
                                           FlagBitCase{7, &Evento::carregador_ativo, false, false}));

// --- response packets ----------------------------------------------------------------

TEST(PacoteResposta10, DecodesTheDevice)
{
    // Gen-10 response: 0x05 model, AA BB unused here, 0x03 batteries, 0x0F flags. The low four
    // flag bits give 220 V input and output and both measurement capabilities.
    const PacoteResposta10 p(hex("53 05 AA BB 03 0F"));
    EXPECT_EQ(p.get_modelo(), 5);
    const Equipamento e = p.get_equipamento();
    EXPECT_EQ(e.quantidade_baterias.value(), 3);
    EXPECT_FALSE(e.quantidade_baterias.is_null());
    EXPECT_EQ(opt(e.tensao_entrada_nominal), 220.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), 220.0);
    EXPECT_EQ(opt(e.mede_temperatura), true);
    EXPECT_EQ(opt(e.mede_tensao_saida), true);
    EXPECT_TRUE(e.versao_placa.is_null());
    EXPECT_TRUE(e.mede_corrente_carregador.is_null());
    EXPECT_TRUE(e.tipo_bateria.is_null());
    EXPECT_TRUE(e.id.is_null());
    EXPECT_TRUE(e.modelo_id.foreign_key().is_null());
    EXPECT_TRUE(e.configuracao_equipamento_id.foreign_key().is_null());
    EXPECT_EQ(e.contagem_efetivo, 0);

    // Flags 0xF0 set only the high four bits and produce none of these results, so those bits are
    // ignored.
    const Equipamento none = PacoteResposta10(hex("53 05 00 00 01 F0")).get_equipamento();
    EXPECT_EQ(opt(none.tensao_entrada_nominal), 120.0);
    EXPECT_EQ(opt(none.tensao_saida_nominal), 120.0);
    EXPECT_EQ(opt(none.mede_temperatura), false);
    EXPECT_EQ(opt(none.mede_tensao_saida), false);

    // Flags 0x02 set just the output-nominal bit: input stays 120 V, output is 220 V.
    const Equipamento only_saida = PacoteResposta10(hex("53 05 00 00 01 02")).get_equipamento();
    EXPECT_EQ(opt(only_saida.tensao_entrada_nominal), 120.0);
    EXPECT_EQ(opt(only_saida.tensao_saida_nominal), 220.0);
}

TEST(PacoteResposta10, ReportsNoConfiguration)
{
    const PacoteResposta10 p(hex("53 05 AA BB 03 0F"));
    const ConfiguracaoEquipamento c = p.get_configuracao_equipamento();
    expect_now(c.data_inicio);
    EXPECT_TRUE(c.id.is_null());
    EXPECT_TRUE(c.versao_firmware.is_null());
    EXPECT_TRUE(c.subtensao_120v.is_null());
    EXPECT_TRUE(c.sobretensao_120v.is_null());
    EXPECT_TRUE(c.subtensao_220v.is_null());
    EXPECT_TRUE(c.sobretensao_220v.is_null());
    EXPECT_TRUE(c.tensao_nominal_120v.is_null());
    EXPECT_TRUE(c.tensao_nominal_220v.is_null());
    EXPECT_TRUE(c.corrente_carregador.is_null());
    // The pointers must be equal: the packet returns the shared generation-10 factory instance
    // itself.
    EXPECT_EQ(&p.get_command_factory(), static_cast<const CommandFactory*>(&CommandFactory10::instance_));
    // Generation 10 reports 0.0 for every command in the value range, without throwing.
    for (int cmd = CORRENTE_CARREGADOR; cmd <= TENSAO_SAIDA_220V; ++cmd)
        EXPECT_EQ(p.get_valor_resposta_comando(static_cast<ComandoUPS>(cmd)), 0.0) << cmd;
}

TEST(PacoteResposta20, DecodesTheDevice)
{
    // Flags 0x3F set bits 0-5: both 220 V nominals, battery type 2, and all three measurement
    // capabilities.
    const PacoteResposta20 p(resposta20(0x3F));
    EXPECT_EQ(p.get_modelo(), 0x2A);
    const Equipamento e = p.get_equipamento();
    EXPECT_EQ(e.versao_placa.value(), 3);
    EXPECT_FALSE(e.versao_placa.is_null());
    EXPECT_EQ(e.quantidade_baterias.value(), 2); // offset 5, not the 0xEE at offset 4
    EXPECT_EQ(opt(e.tensao_entrada_nominal), 220.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), 220.0);
    EXPECT_EQ(e.tipo_bateria.value(), 2);
    EXPECT_EQ(opt(e.mede_tensao_saida), true);
    EXPECT_EQ(opt(e.mede_temperatura), true);
    EXPECT_EQ(opt(e.mede_corrente_carregador), true);
    EXPECT_TRUE(e.id.is_null());
    EXPECT_TRUE(e.modelo_id.foreign_key().is_null());
    EXPECT_EQ(&p.get_command_factory(), static_cast<const CommandFactory*>(&CommandFactory20::instance_));
}

struct RespostaBitCase {
    int bit;
    BooleanField Equipamento::*field;
    bool entrada_220, saida_220;
    int tipo_bateria;
};

void PrintTo(const RespostaBitCase& c, std::ostream* os) { *os << "bit " << c.bit; }

class PacoteResposta20Flags : public ::testing::TestWithParam<RespostaBitCase> {};

TEST_P(PacoteResposta20Flags, OneBitOneField)
{
    const RespostaBitCase& c = GetParam();
    // Battery type reads 1 unless bit 2 is set, which makes it 2.
    const Equipamento e = PacoteResposta20(resposta20(static_cast<std::uint8_t>(1u << c.bit))).get_equipamento();
    BooleanField Equipamento::*const all[] = {&Equipamento::mede_tensao_saida, &Equipamento::mede_temperatura,
                                              &Equipamento::mede_corrente_carregador};
    for (auto field : all)
        EXPECT_EQ(opt(e.*field), field == c.field) << "bit " << c.bit;
    EXPECT_EQ(opt(e.tensao_entrada_nominal), c.entrada_220 ? 220.0 : 120.0);
    EXPECT_EQ(opt(e.tensao_saida_nominal), c.saida_220 ? 220.0 : 120.0);
    EXPECT_EQ(e.tipo_bateria.value(), c.tipo_bateria);
    EXPECT_FALSE(e.tipo_bateria.is_null());
}

// Bits 0 and 1 choose the nominals, bit 2 the battery type, bits 3-5 one capability each; bits 6
// and 7 decode to nothing.
INSTANTIATE_TEST_SUITE_P(Table, PacoteResposta20Flags,
                         ::testing::Values(RespostaBitCase{0, nullptr, true, false, 1},
                                           RespostaBitCase{1, nullptr, false, true, 1},
                                           RespostaBitCase{2, nullptr, false, false, 2},
                                           RespostaBitCase{3, &Equipamento::mede_tensao_saida, false, false, 1},
                                           RespostaBitCase{4, &Equipamento::mede_temperatura, false, false, 1},
                                           RespostaBitCase{5, &Equipamento::mede_corrente_carregador, false, false, 1},
                                           RespostaBitCase{6, nullptr, false, false, 1},
                                           RespostaBitCase{7, nullptr, false, false, 1}));

TEST(PacoteResposta20, DecodesTheConfiguration)
{
    // Flags 0xFF show that configuration decoding does not depend on the flags byte.
    const PacoteResposta20 p(resposta20(0xFF));
    const ConfiguracaoEquipamento c = p.get_configuracao_equipamento();
    expect_now(c.data_inicio);
    EXPECT_TRUE(c.id.is_null());
    EXPECT_TRUE(c.equipamento_id.foreign_key().is_null());
    // Thresholds: 0x60 = 96, 0x8C = 140, 0xB4 = 180, 0xFA = 250; nominals 0x73 = 115 and 0xDC =
    // 220; charger 0x32 x 0.03 = 1.5 A.
    EXPECT_EQ(c.versao_firmware.value(), 0x11);
    EXPECT_EQ(opt(c.subtensao_120v), 96.0);
    EXPECT_EQ(opt(c.sobretensao_120v), 140.0);
    EXPECT_EQ(opt(c.subtensao_220v), 180.0);
    EXPECT_EQ(opt(c.sobretensao_220v), 250.0);
    EXPECT_EQ(opt(c.tensao_nominal_120v), 115.0);
    EXPECT_EQ(opt(c.tensao_nominal_220v), 220.0);
    EXPECT_NEAR(c.corrente_carregador.value(), 1.5, 1e-9); // 0x32 x 0.03
    EXPECT_FALSE(c.corrente_carregador.is_null());
}

struct ValorCase {
    ComandoUPS comando;
    double valor;
};

void PrintTo(const ValorCase& c, std::ostream* os) { *os << "comando " << int(c.comando); }

class ValorRespostaComando : public ::testing::TestWithParam<ValorCase> {};

// Each value command must return the same number the configuration decoder gives for its field;
// TENSAO_SAIDA_120V, for example, reads the 115 V nominal.
TEST_P(ValorRespostaComando, EachValueCommandReadsItsField)
{
    const PacoteResposta20 p(resposta20());
    EXPECT_NEAR(p.get_valor_resposta_comando(GetParam().comando), GetParam().valor, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, ValorRespostaComando,
                         ::testing::Values(ValorCase{CORRENTE_CARREGADOR, 1.5}, ValorCase{SUBTENSAO_120V, 96.0},
                                           ValorCase{SOBRETENSAO_120V, 140.0}, ValorCase{SUBTENSAO_220V, 180.0},
                                           ValorCase{SOBRETENSAO_220V, 250.0}, ValorCase{TENSAO_SAIDA_120V, 115.0},
                                           ValorCase{TENSAO_SAIDA_220V, 220.0}));

TEST(PacoteResposta, CommandsWithoutValueAreRefused)
{
    const PacoteResposta20 p20(resposta20());
    const PacoteResposta10 p10(hex("53 05 AA BB 03 0F"));
    // None of these ids names a value command, including -1 forced into the enum. Both generations
    // must refuse each one with the same Exception message.
    for (int cmd : {0, 1, 2, 3, 11, -1}) {
        for (const PacoteResposta* p : {static_cast<const PacoteResposta*>(&p20),
                                        static_cast<const PacoteResposta*>(&p10)}) {
            try {
                p->get_valor_resposta_comando(static_cast<ComandoUPS>(cmd));
                ADD_FAILURE() << "no exception for " << cmd;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Comando nao possui valor associado");
            }
        }
    }
}

TEST(PacoteResposta, ChargerCurrentScaleDiffersFromDataPackets)
{
    // The same byte 0x32: 2.5 A in a data packet, 1.5 A in a response.
    EXPECT_NEAR(PacoteDados20(dados20(0x00)).get_evento().corrente_carregador.value(), 2.5, 1e-9);
    EXPECT_NEAR(PacoteResposta20(resposta20()).get_configuracao_equipamento().corrente_carregador.value(), 1.5, 1e-9);
}

// --- robustness -------------------------------------------------------------------------

// Random payloads of random lengths, biased towards the two type letters and
// the four valid lengths: classification and every decoder must neither
// crash nor throw.
TEST(PacoteFuzz, RandomPayloadsNeverFail)
{
    // A fixed seed makes every run draw the same payloads, so a failure printed as hex can be
    // reproduced.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> pick(0, 3);
    const std::size_t valid_lengths[] = {6, 9, 14, 17};
    int classified = 0;
    for (int i = 0; i < 20000; ++i) {
        // About a quarter of the payloads get one of the four valid lengths; the rest get any
        // length from 0 to 40.
        const std::size_t n = pick(rng) == 0 ? valid_lengths[pick(rng)] : static_cast<std::size_t>(length(rng));
        Bytes payload(n);
        for (auto& b : payload)
            b = static_cast<std::uint8_t>(byte(rng));
        // About three in four non-empty payloads get a first byte of 'D' or 'S', evenly split; the
        // rest keep a random byte.
        if (n > 0 && pick(rng) != 0)
            payload[0] = pick(rng) < 2 ? 'D' : 'S';
        const PacoteClassificado p = classificar_pacote(payload);
        if (p.dados) {
            ++classified;
            ASSERT_NO_THROW(p.dados->get_evento()) << qeltest::to_hex(payload);
        }
        if (p.resposta) {
            ++classified;
            // Every response accessor, including the value of each command in the value range,
            // runs on the same packet inside one no-throw check.
            ASSERT_NO_THROW({
                p.resposta->get_modelo();
                p.resposta->get_equipamento();
                p.resposta->get_configuracao_equipamento();
                p.resposta->get_command_factory();
                for (int cmd = CORRENTE_CARREGADOR; cmd <= TENSAO_SAIDA_220V; ++cmd)
                    p.resposta->get_valor_resposta_comando(static_cast<ComandoUPS>(cmd));
            }) << qeltest::to_hex(payload);
        }
        // Whatever the length, a payload not starting with 'D' or 'S' must classify to nothing.
        if (n == 0 || (payload[0] != 'D' && payload[0] != 'S')) {
            ASSERT_TRUE(p.empty());
        }
    }
    // The loop did reach the decoders.
    EXPECT_GT(classified, 1000);
}
