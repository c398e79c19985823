/*
 * Tests UpsModel, the simulated UPS state. It checks the byte layout of data and response packets
 * for generations 10 and 20, how received commands change the state, how conditions such as mains
 * failure or overload show in flags and readings, and how readings drift, track and clamp over
 * time. Time is always passed in as a Clock::time_point offset from T0, so a packet built for a
 * given instant can be repeated. Packets are mostly compared as hex text; one test sends whole
 * frames through the protocol library's marshaller and unmarshaller. The last test covers the
 * configuration field table and its value parser.
 */
#include "tools/upssim/ups_model.hpp"

#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace QEL::UPSSim;
using namespace QEL::UPS::Types;
using qeltest::to_hex;
using QEL::UPS::Protocol::CommandFactory10;
using QEL::UPS::Protocol::CommandFactory20;
using QEL::UPS::Protocol::SerialPacketMarshaller;
using QEL::UPS::Protocol::SerialPacketUnmarshaller;

namespace {

// Fixed starting instant. at() adds fractional seconds to it, converted to the clock's own tick.
const Clock::time_point T0{std::chrono::seconds(1000)};

Clock::time_point at(double s)
{
    return T0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// A default Configuracao with only the generation set.
UpsModel model_of_generation(int geracao)
{
    Configuracao c;
    c.geracao = geracao;
    return UpsModel(c);
}

// Returns the flag byte of a fresh data packet, at index 8 for generation 10 and index 13
// otherwise. Building a packet can change state (a one-shot abrupt drop is reported once, and
// automatic minimum and maximum record the reading), so each call counts as one packet sent.
std::uint8_t data_flags(UpsModel& m, Clock::time_point t = T0)
{
    const Bytes p = m.pacote_dados(t);
    return p[m.config().geracao == 10 ? 8 : 13];
}

} // namespace

TEST(UpsModelEncoding, Generation10DataPacketLayout)
{
    UpsModel m = model_of_generation(10);
    m.set_grandeza(Grandeza::TensaoEntrada, 123);
    m.set_grandeza(Grandeza::TensaoBateria, 13.6);
    m.set_grandeza(Grandeza::Carga, 50);
    m.set_grandeza(Grandeza::TensaoEntradaMinima, 110);
    m.set_grandeza(Grandeza::TensaoEntradaMaxima, 130);
    m.set_grandeza(Grandeza::TensaoSaida, 127);
    m.set_inversor(true);
    // inverter on, nominal input and output 220 V
    EXPECT_EQ(to_hex(m.pacote_dados(T0)), "44 7B 88 32 6E 82 7F 00 31");
}

TEST(UpsModelEncoding, Generation20DataPacketLayout)
{
    UpsModel m = model_of_generation(20);
    // Defaults: 220 V in and out, 13.6 V, 30 %, 35 C, charger 1.5 A (30 steps
    // of 0.05 A), flags: nominal 220/220 and charger active.
    EXPECT_EQ(to_hex(m.pacote_dados(T0)), "44 DC 00 88 1E DC 00 DC 00 DC 00 23 1E B0 00 00 00");

    m.set_grandeza(Grandeza::TensaoEntrada, 256);
    m.set_grandeza(Grandeza::TensaoEntradaMinima, 100);
    m.set_grandeza(Grandeza::TensaoEntradaMaxima, 300);
    m.set_grandeza(Grandeza::TensaoSaida, 115);
    m.set_grandeza(Grandeza::Temperatura, 41);
    m.set_grandeza(Grandeza::CorrenteCarregador, 2.5);
    m.set_config("tensao-entrada-nominal", 120);
    m.set_config("tensao-saida-nominal", 120);
    m.set_bypass(true);
    EXPECT_EQ(to_hex(m.pacote_dados(T0)), "44 00 01 88 1E 64 00 2C 01 73 00 29 32 C0 00 00 00");
}

TEST(UpsModelEncoding, ResponsePacketLayouts)
{
    UpsModel m20 = model_of_generation(20);
    // model, board, firmware, reserved, batteries, 95 140 175 250 115 220,
    // flags (220/220, sealed, measures output, temperature, charger), 1.5 A
    // in steps of 0.03 A.
    EXPECT_EQ(to_hex(m20.pacote_resposta()), "53 01 01 01 00 02 5F 8C AF FA 73 DC 3F 32");

    UpsModel m10 = model_of_generation(10);
    EXPECT_EQ(to_hex(m10.pacote_resposta()), "53 01 00 00 02 0F");

    // Both generations get the same settings, so the two expected responses show which settings
    // each layout carries.
    for (UpsModel* m : {&m10, &m20}) {
        m->set_config("modelo", 42);
        m->set_config("versao-placa", 3);
        m->set_config("versao-firmware", 7);
        m->set_config("baterias", 4);
        m->set_config("tipo-bateria", 1);
        m->set_config("tensao-entrada-nominal", 120);
        m->set_config("tensao-saida-nominal", 220);
        m->set_config("mede-temperatura", 0);
        m->set_config("mede-tensao-saida", 1);
        m->set_config("mede-corrente-carregador", 0);
        m->set_config("corrente-carregador", 0.6);
    }
    EXPECT_EQ(to_hex(m20.pacote_resposta()), "53 2A 03 07 00 04 5F 8C AF FA 73 DC 0A 14");
    EXPECT_EQ(to_hex(m10.pacote_resposta()), "53 2A 00 00 04 0A");
}

TEST(UpsModelEncoding, FramesRoundTripThroughTheRecogniser)
{
    struct Case {
        int geracao;
        bool dados;
        char tipo;
        std::size_t tamanho;
    };
    // Expected payload length and leading letter for the data and response packets of each
    // generation.
    const Case cases[] = {{10, true, 'D', 9}, {20, true, 'D', 17}, {10, false, 'S', 6}, {20, false, 'S', 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.geracao) + (c.dados ? " data" : " response"));
        UpsModel m = model_of_generation(c.geracao);
        m.set_grandeza(Grandeza::TensaoEntrada, 0xFF); // start byte inside the payload
        m.set_grandeza(Grandeza::Carga, 0xFE);         // end byte too
        const Bytes payload = c.dados ? m.pacote_dados(T0) : m.pacote_resposta();
        const Bytes frame = SerialPacketMarshaller::marshall(payload);
        SerialPacketUnmarshaller u;
        // The recogniser must report exactly one complete frame and must have taken in every byte.
        // So the 0xFF and 0xFE inside the payload neither start nor end a frame early.
        int complete = 0;
        for (std::size_t i = 0; i < frame.size(); ++i)
            complete += u.process(frame[i]) ? 1 : 0;
        ASSERT_EQ(complete, 1);
        ASSERT_EQ(static_cast<std::size_t>(u.count()), frame.size());
        // buffer() holds the whole frame. The payload lies between the two bytes at each end.
        const Bytes received(u.buffer() + 2, u.buffer() + u.count() - 2);
        EXPECT_EQ(received.size(), c.tamanho);
        EXPECT_EQ(received[0], c.tipo);
        EXPECT_EQ(received, payload);
    }
}

TEST(UpsModelCommands, IdentificationOfEitherGenerationIsAnswered)
{
    for (int geracao : {10, 20}) {
        SCOPED_TRACE(geracao);
        UpsModel m = model_of_generation(geracao);
        // By default an identification command from either generation is answered.
        EXPECT_TRUE(m.receber(CommandFactory10::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
        EXPECT_TRUE(m.receber(CommandFactory20::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
    }
}

TEST(UpsModelCommands, StrictModelAnswersOnlyItsOwnGeneration)
{
    UpsModel m = model_of_generation(20);
    // In strict mode only the identification of the model's current generation is answered.
    // set_geracao changes which generation that is.
    m.set_estrito(true);
    EXPECT_FALSE(m.receber(CommandFactory10::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
    EXPECT_TRUE(m.receber(CommandFactory20::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
    m.set_geracao(10);
    EXPECT_TRUE(m.receber(CommandFactory10::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
    EXPECT_FALSE(m.receber(CommandFactory20::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
}

// What the server's acknowledgement needs: after a value command the next
// response reports the value (the charger current within 0.04 A).
TEST(UpsModelCommands, ValueCommandsShowInTheNextResponse)
{
    struct Case {
        ComandoUPS comando;
        double valor;
        std::size_t offset;
        std::uint8_t byte;
    };
    // offset and byte say where the value must appear in the next response, and what it must be.
    const Case cases[] = {
        {CORRENTE_CARREGADOR, 1.5, 13, 50}, // 50 x 0.03 A
        {CORRENTE_CARREGADOR, 0.07, 13, 2}, // 0.06 A, within 0.04 A
        {SUBTENSAO_120V, 96, 6, 96},        {SOBRETENSAO_120V, 138, 7, 138},
        {SUBTENSAO_220V, 180, 8, 180},      {SOBRETENSAO_220V, 245, 9, 245},
        {TENSAO_SAIDA_120V, 120, 10, 120},  {TENSAO_SAIDA_220V, 230, 11, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comando);
        UpsModel m = model_of_generation(20);
        // A value command is obeyed without an immediate answer; the change shows only in the next
        // response.
        const Reacao r = m.receber(CommandFactory20::instance_.get_comando(c.comando, c.valor));
        EXPECT_TRUE(r.obedecido);
        EXPECT_FALSE(r.responder);
        EXPECT_EQ(m.pacote_resposta()[c.offset], c.byte);
    }
    UpsModel m = model_of_generation(20);
    m.receber(CommandFactory20::instance_.get_comando(CORRENTE_CARREGADOR, 1.2));
    // Whatever rounding the model applies to 1.2 A, the step count times 0.03 A must land within
    // 0.04 A of it.
    EXPECT_NEAR(m.pacote_resposta()[13] * 0.03, 1.2, 0.04);
    // The output setting of the active range is also the output reading.
    m.receber(CommandFactory20::instance_.get_comando(TENSAO_SAIDA_220V, 230));
    EXPECT_EQ(m.pacote_dados(T0)[9], 230);
}

TEST(UpsModelCommands, InverterCommandsShowInTheNextDataPacket)
{
    UpsModel m = model_of_generation(20);
    // Bit 0x01 of the flag byte follows the inverter state.
    EXPECT_EQ(data_flags(m) & 0x01, 0);
    EXPECT_TRUE(m.receber(CommandFactory20::instance_.get_comando(ATIVAR_INVERSOR)).obedecido);
    EXPECT_EQ(data_flags(m) & 0x01, 0x01);
    EXPECT_TRUE(m.receber(CommandFactory20::instance_.get_comando(DESATIVAR_INVERSOR)).obedecido);
    EXPECT_EQ(data_flags(m) & 0x01, 0);
}

TEST(UpsModelCommands, RefusedCommandsChangeNothing)
{
    {
        SCOPED_TRACE("ignorar-comandos");
        UpsModel m = model_of_generation(20);
        // With commands ignored, switch and value commands are refused and leave the state as it
        // was, but identification is still answered.
        m.set_ignorar_comandos(true);
        EXPECT_FALSE(m.receber(CommandFactory20::instance_.get_comando(ATIVAR_INVERSOR)).obedecido);
        EXPECT_FALSE(m.receber(CommandFactory20::instance_.get_comando(SUBTENSAO_120V, 90)).obedecido);
        EXPECT_EQ(data_flags(m) & 0x01, 0);
        // Index 6 holds the SUBTENSAO_120V value and 95 is its default, so the refused 90 was not
        // applied.
        EXPECT_EQ(m.pacote_resposta()[6], 95);
        EXPECT_TRUE(m.receber(CommandFactory20::instance_.get_comando(INICIAR_COMUNICACAO)).responder);
    }
    {
        SCOPED_TRACE("generation-20 command to a generation-10 device");
        UpsModel m = model_of_generation(10);
        // A generation-10 model refuses the generation-20 inverter command and its inverter stays
        // off, but it obeys a command of its own generation.
        EXPECT_FALSE(m.receber(CommandFactory20::instance_.get_comando(ATIVAR_INVERSOR)).obedecido);
        EXPECT_FALSE(m.inversor());
        EXPECT_TRUE(m.receber(CommandFactory10::instance_.get_comando(COMANDO_1)).obedecido);
    }
    {
        SCOPED_TRACE("unknown payloads and selectors");
        UpsModel m = model_of_generation(20);
        // None of these payloads is a command the model accepts. Each must be refused with no
        // answer and with a description of why.
        for (const Bytes& p : {Bytes{0x44}, Bytes{}, Bytes{0x53, 0x00, 0x80, 0x10, 0x00}, Bytes{0x53, 0x77, 0, 0, 0},
                               Bytes{0x53, 0x03, 0, 0}}) {
            SCOPED_TRACE(to_hex(p));
            const Reacao r = m.receber(p);
            EXPECT_FALSE(r.obedecido);
            EXPECT_FALSE(r.responder);
            EXPECT_FALSE(r.descricao.empty());
        }
        // After all the refusals the response is still the default one, byte for byte.
        EXPECT_EQ(to_hex(m.pacote_resposta()), "53 01 01 01 00 02 5F 8C AF FA 73 DC 3F 32");
    }
}

TEST(UpsModelConditions, MainsFailure)
{
    UpsModel m20 = model_of_generation(20);
    m20.set_rede_falha(true);
    Bytes p = m20.pacote_dados(T0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[12], 0);    // charger off
    EXPECT_EQ(p[13], 0x35); // inverter, mains failure, 220/220, charger inactive
    m20.set_rede_falha(false);
    // Clearing the failure restores the default flag byte.
    EXPECT_EQ(m20.pacote_dados(T0)[13], 0xB0);

    UpsModel m10 = model_of_generation(10);
    m10.set_rede_falha(true);
    p = m10.pacote_dados(T0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[8], 0x31); // generation 10 shows it as inverter mode
}

TEST(UpsModelConditions, FlagsOfBothGenerations)
{
    struct Case {
        const char* legenda;
        // apply sets one condition. bits10 and bits20 are the flag bits it must add in each
        // generation; zero means that generation shows no flag for it.
        void (*apply)(UpsModel&);
        std::uint8_t bits10;
        std::uint8_t bits20;
    };
    const Case cases[] = {
        {"low battery", [](UpsModel& m) { m.set_bateria_baixa(true); }, 0x02, 0x02},
        {"overload", [](UpsModel& m) { m.set_sobrecarga(true); }, 0x04, 0x00},
        {"load of 105 %", [](UpsModel& m) { m.set_grandeza(Grandeza::Carga, 105); }, 0x04, 0x00},
        {"abrupt drop", [](UpsModel& m) { m.queda_abrupta(); }, 0x08, 0x08},
        {"bypass", [](UpsModel& m) { m.set_bypass(true); }, 0x00, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legenda);
        UpsModel m10 = model_of_generation(10);
        UpsModel m20 = model_of_generation(20);
        // Bit 0x80, the charger flag, is masked off in generation 20 (see ChargerSwitch).
        // Comparing against base | bits checks both that the bits are set and that no other bit
        // changed.
        const std::uint8_t base10 = data_flags(m10), base20 = data_flags(m20) & 0x7F;
        c.apply(m10);
        c.apply(m20);
        EXPECT_EQ(data_flags(m10), base10 | c.bits10);
        EXPECT_EQ(data_flags(m20) & 0x7F, base20 | c.bits20);
    }
}

TEST(UpsModelConditions, ChargerSwitch)
{
    UpsModel m = model_of_generation(20);
    // The charger flag is set by default. Turning the charger off clears it, and the automatic
    // charger current drops to 0.
    EXPECT_EQ(data_flags(m) & 0x80, 0x80);
    m.set_carregador(false);
    const Bytes p = m.pacote_dados(T0);
    EXPECT_EQ(p[13] & 0x80, 0);
    EXPECT_EQ(p[12], 0); // the automatic charger current follows
}

TEST(UpsModelConditions, OverloadRaisesTheLoadInBothGenerations)
{
    for (int geracao : {10, 20}) {
        SCOPED_TRACE(geracao);
        UpsModel m = model_of_generation(geracao);
        // The load byte is at index 3 in generation 10 and at index 4 in generation 20.
        const std::size_t carga = geracao == 10 ? 3 : 4;
        // Overload alone shows a load of 110. A load set above that, 130, is shown as set, and
        // without overload the set load shows again.
        m.set_sobrecarga(true);
        EXPECT_EQ(m.pacote_dados(T0)[carga], 110);
        m.set_grandeza(Grandeza::Carga, 130);
        EXPECT_EQ(m.pacote_dados(T0)[carga], 130);
        m.set_sobrecarga(false);
        m.set_grandeza(Grandeza::Carga, 40);
        EXPECT_EQ(m.pacote_dados(T0)[carga], 40);
    }
}

TEST(UpsModelConditions, AbruptDropIsReportedOnce)
{
    UpsModel m = model_of_generation(20);
    // queda_abrupta is one-shot and set_queda_abrupta(true) is sustained, so the flag clears after
    // one packet or only when switched off.
    m.queda_abrupta();
    EXPECT_EQ(data_flags(m) & 0x08, 0x08);
    EXPECT_EQ(data_flags(m) & 0x08, 0);
}

TEST(UpsModelConditions, SustainedAbruptDropLastsUntilOff)
{
    UpsModel m = model_of_generation(20);
    m.set_queda_abrupta(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(data_flags(m) & 0x08, 0x08) << "packet " << i;
    m.set_queda_abrupta(false);
    EXPECT_EQ(data_flags(m) & 0x08, 0);
}

TEST(UpsModelEncoding, RandomPacketsHaveTheLetterAndLengthOfTheirKind)
{
    struct Case {
        bool dados;
        int geracao;
        std::size_t tamanho;
        std::uint8_t letra;
    };
    std::mt19937 rng(7);
    for (const Case& c : {Case{true, 10, 9, 'D'}, Case{true, 20, 17, 'D'}, Case{false, 10, 6, 'S'},
                          Case{false, 20, 14, 'S'}}) {
        SCOPED_TRACE(std::to_string(c.geracao) + (c.dados ? " dados" : " resposta"));
        // Two packets from the same generator must differ, so the content is not a fixed pattern.
        // Seed 7 makes the run repeatable.
        const Bytes a = pacote_aleatorio(c.dados, c.geracao, rng);
        const Bytes b = pacote_aleatorio(c.dados, c.geracao, rng);
        ASSERT_EQ(a.size(), c.tamanho);
        EXPECT_EQ(a[0], c.letra);
        EXPECT_EQ(b[0], c.letra);
        EXPECT_NE(a, b) << "not random";
    }
}

TEST(UpsModelReadings, DriftIsLinearAndStopsAtItsEnd)
{
    UpsModel m = model_of_generation(20);
    // Drift from 210 to 230 over 10 s from T0: at 2.5 s the reading is 210 + 20 × 2.5 / 10 = 215.
    // From 10 s on it stays at 230.
    m.derivar(Grandeza::TensaoEntrada, 210, 230, 10, T0);
    EXPECT_DOUBLE_EQ(m.leitura(Grandeza::TensaoEntrada, T0), 210);
    EXPECT_DOUBLE_EQ(m.leitura(Grandeza::TensaoEntrada, at(2.5)), 215);
    EXPECT_DOUBLE_EQ(m.leitura(Grandeza::TensaoEntrada, at(10)), 230);
    EXPECT_DOUBLE_EQ(m.leitura(Grandeza::TensaoEntrada, at(60)), 230);
    // At 5 s the drifting reading is 220, and the data packet shows that value.
    EXPECT_EQ(m.pacote_dados(at(5))[1], 220);
    // A fixed value ends the drift.
    m.set_grandeza(Grandeza::TensaoEntrada, 200);
    EXPECT_DOUBLE_EQ(m.leitura(Grandeza::TensaoEntrada, at(5)), 200);
    // Downwards too.
    m.derivar(Grandeza::TensaoBateria, 13.6, 11.6, 4, T0);
    // 13.6 to 11.6 over 4 s is −0.5 V per second, so the reading is 13.1 after 1 s. EXPECT_NEAR is
    // used because 13.1 is not exact in binary.
    EXPECT_NEAR(m.leitura(Grandeza::TensaoBateria, at(1)), 13.1, 1e-9);
}

TEST(UpsModelReadings, AutomaticMinimumAndMaximumFollowTheLast10Seconds)
{
    UpsModel m = model_of_generation(20);
    // This packet records 220 V among the recent readings.
    m.pacote_dados(T0); // 220 V
    m.set_grandeza(Grandeza::TensaoEntrada, 200);
    Bytes p = m.pacote_dados(at(1));
    EXPECT_EQ(p[5], 200); // minimum
    EXPECT_EQ(p[7], 220); // maximum
    m.set_grandeza(Grandeza::TensaoEntrada, 210);
    // At 12 s the samples from T0 and from 1 s are more than 10 s old, so only 210 is left.
    p = m.pacote_dados(at(12));
    EXPECT_EQ(p[5], 210);
    EXPECT_EQ(p[7], 210);
    // Explicit values win until set back to auto.
    m.set_grandeza(Grandeza::TensaoEntradaMinima, 150);
    EXPECT_EQ(m.pacote_dados(at(13))[5], 150);
    m.set_grandeza_auto(Grandeza::TensaoEntradaMinima);
    EXPECT_EQ(m.pacote_dados(at(14))[5], 210);
}

TEST(UpsModelReadings, ValuesBeyondTheFieldAreClamped)
{
    UpsModel m = model_of_generation(10);
    // 300 is above 255 and −5 is below 0 for these one-byte generation-10 fields, so they show as
    // 255 and 0.
    m.set_grandeza(Grandeza::TensaoEntrada, 300);
    m.set_grandeza(Grandeza::Carga, -5);
    const Bytes p = m.pacote_dados(T0);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[3], 0);
}

TEST(UpsModelConfig, FieldValuesAreChecked)
{
    // parse_valor_config throws std::invalid_argument for a value out of the field's range and for
    // empty text. On/off fields accept "on" and "0".
    const CampoConfig* sub = find_campo_config("subtensao-120v");
    ASSERT_NE(sub, nullptr);
    EXPECT_DOUBLE_EQ(parse_valor_config(*sub, "95"), 95);
    EXPECT_THROW(parse_valor_config(*sub, "256"), std::invalid_argument);
    EXPECT_THROW(parse_valor_config(*sub, ""), std::invalid_argument);
    const CampoConfig* mede = find_campo_config("mede-temperatura");
    ASSERT_NE(mede, nullptr);
    EXPECT_DOUBLE_EQ(parse_valor_config(*mede, "on"), 1);
    EXPECT_DOUBLE_EQ(parse_valor_config(*mede, "0"), 0);
    EXPECT_EQ(find_campo_config("nada"), nullptr);
    Configuracao c;
    EXPECT_THROW(definir_config(c, "nada", 1), std::invalid_argument);
    // Every field in the table must accept its own minimum value.
    for (const CampoConfig& campo : campos_config()) {
        SCOPED_TRACE(campo.nome);
        EXPECT_NO_THROW(definir_config(c, campo.nome, campo.minimo));
    }
}
