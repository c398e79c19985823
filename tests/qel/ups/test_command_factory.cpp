/*
 * Checks the payloads the two command factories build for each UPS command, and the errors they
 * raise. Generation 20 gives five bytes and carries a value command's number in the fourth byte.
 * Generation 10 gives one byte and sends no value command. Refusals are compared by the
 * exception's message text, fetched through error_of. The last test wraps identification requests
 * with SerialPacketMarshaller to pin down the complete frames.
 */
#include "qel/ups/protocol/command_factory.hpp"

#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace QEL::UPS::Types;
using qeltest::to_hex;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::CommandFactory;
using QEL::UPS::Protocol::CommandFactory10;
using QEL::UPS::Protocol::CommandFactory20;
using QEL::UPS::Protocol::Exception;
using QEL::UPS::Protocol::SerialPacketMarshaller;

namespace {

// Held as the CommandFactory base type, so the tests call get_comando the way a caller holding
// either generation would.
const CommandFactory& f10 = CommandFactory10::instance_;
const CommandFactory& f20 = CommandFactory20::instance_;

// Expected what() texts: INVALIDO for a command number or value the factory rejects, NAO_SUPORTADO
// for a command that exists but generation 10 cannot send.
const char* const INVALIDO = "Comando invalido";
const char* const NAO_SUPORTADO = "Comando nao suportado pelo protocolo";

// Runs call and returns the message of the Exception it throws, or a fixed marker when it returns
// normally, so a missing throw fails the comparison with readable text; any other exception type
// escapes to gtest as a test error.
template <typename F>
std::string error_of(F&& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(CommandFactory20, CommandsWithoutArgument)
{
    struct Case {
        ComandoUPS comando;
        const char* payload;
    };
    const Case cases[] = {
        {INICIAR_COMUNICACAO, "53 03 00 00 00"},
        {COMANDO_1, "53 01 00 00 00"},
        {ATIVAR_INVERSOR, "53 0C 00 00 00"},
        {DESATIVAR_INVERSOR, "53 04 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comando);
        EXPECT_EQ(to_hex(f20.get_comando(c.comando)), c.payload);
    }
}

TEST(CommandFactory20, CommandsWithArgument)
{
    struct Case {
        const char* legenda;
        ComandoUPS comando;
        double valor;
        const char* payload;
    };
    // The fourth byte is the value, scaled by 100 for the charger current only, rounded half up
    // and reduced modulo 256: 1.5 A gives 150 = 0x96, 0.015 A gives 1.5 and rounds to 2, and 300 V
    // gives 300 - 256 = 44 = 0x2C. The third byte doubles from 01 at CORRENTE_CARREGADOR to 40 at
    // TENSAO_SAIDA_220V.
    const Case cases[] = {
        {"charger current in hundredths of an ampere", CORRENTE_CARREGADOR, 1.5, "53 00 01 96 00"},
        {"charger current rounds half up", CORRENTE_CARREGADOR, 0.015, "53 00 01 02 00"},
        {"charger current 2.55 A is the top", CORRENTE_CARREGADOR, 2.55, "53 00 01 FF 00"},
        {"volts unscaled", SUBTENSAO_120V, 96.0, "53 00 02 60 00"},
        {"half rounds up", SUBTENSAO_120V, 96.5, "53 00 02 61 00"},
        {"just below half rounds down", SUBTENSAO_120V, 96.49, "53 00 02 60 00"},
        {"over-voltage 120 V", SOBRETENSAO_120V, 140.0, "53 00 04 8C 00"},
        {"under-voltage 220 V", SUBTENSAO_220V, 175.0, "53 00 08 AF 00"},
        {"over-voltage 220 V", SOBRETENSAO_220V, 255.0, "53 00 10 FF 00"},
        {"output 120 V, only the low 8 bits of 300", TENSAO_SAIDA_120V, 300.0, "53 00 20 2C 00"},
        {"output 220 V", TENSAO_SAIDA_220V, 220.0, "53 00 40 DC 00"},
        {"negative values keep their low 8 bits", SUBTENSAO_220V, -1.0, "53 00 08 FF 00"},
        {"huge values are reduced modulo 256", SUBTENSAO_220V, 1e12 + 5, "53 00 08 05 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legenda);
        EXPECT_EQ(to_hex(f20.get_comando(c.comando, c.valor)), c.payload);
    }
}

TEST(CommandFactory20, RefusesCommandsOfTheWrongShape)
{
    // Value commands 4 to 10 called without a value, and commands 0 to 3 called with one, are both
    // refused as invalid rather than sent.
    for (int c = CORRENTE_CARREGADOR; c <= TENSAO_SAIDA_220V; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(error_of([&] { f20.get_comando(static_cast<ComandoUPS>(c)); }), INVALIDO);
    }
    for (int c = INICIAR_COMUNICACAO; c <= DESATIVAR_INVERSOR; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(error_of([&] { f20.get_comando(static_cast<ComandoUPS>(c), 1.0); }), INVALIDO);
    }
    // Numbers outside the enum, on either side, are refused by both overloads.
    for (int c : {-1, 11, 255}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(error_of([&] { f20.get_comando(static_cast<ComandoUPS>(c)); }), INVALIDO);
        EXPECT_EQ(error_of([&] { f20.get_comando(static_cast<ComandoUPS>(c), 1.0); }), INVALIDO);
    }
}

TEST(CommandFactory20, RefusesValuesThatAreNotNumbers)
{
    // NaN and the infinities have no byte to reduce to, so they are refused instead of being
    // wrapped like the finite out-of-range values above.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_of([&] { f20.get_comando(SUBTENSAO_120V, nan); }), INVALIDO);
    EXPECT_EQ(error_of([&] { f20.get_comando(CORRENTE_CARREGADOR, inf); }), INVALIDO);
    EXPECT_EQ(error_of([&] { f20.get_comando(TENSAO_SAIDA_220V, -inf); }), INVALIDO);
}

TEST(CommandFactory10, CommandsAndRefusals)
{
    EXPECT_EQ(to_hex(f10.get_comando(INICIAR_COMUNICACAO)), "01");
    EXPECT_EQ(to_hex(f10.get_comando(COMANDO_1)), "00");
    EXPECT_EQ(error_of([&] { f10.get_comando(ATIVAR_INVERSOR); }), NAO_SUPORTADO);
    EXPECT_EQ(error_of([&] { f10.get_comando(DESATIVAR_INVERSOR); }), NAO_SUPORTADO);
    // 4, 5 and 10 are value commands, which have no one-byte form, and -1 and 11 lie outside the
    // enum.
    for (int c : {-1, 4, 5, 10, 11}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(error_of([&] { f10.get_comando(static_cast<ComandoUPS>(c)); }), INVALIDO);
    }
    // No value command exists in generation 10, whatever the command.
    for (int c : {-1, 0, 1, 2, 4, 7, 10, 11}) {
        SCOPED_TRACE(c);
        // The value overload answers NAO_SUPORTADO before it checks the number, so -1 and 11,
        // which are INVALIDO without a value, get it here.
        EXPECT_EQ(error_of([&] { f10.get_comando(static_cast<ComandoUPS>(c), 96.0); }), NAO_SUPORTADO);
    }
}

TEST(CommandFactory, FramedIdentificationRequests)
{
    // The checksum is the length byte plus the payload, modulo 256: 05 + 01 = 06, and 09 + 53 + 03
    // = 5F.
    EXPECT_EQ(to_hex(SerialPacketMarshaller::marshall(f10.get_comando(INICIAR_COMUNICACAO))), "FF 05 01 06 FE");
    EXPECT_EQ(to_hex(SerialPacketMarshaller::marshall(f20.get_comando(INICIAR_COMUNICACAO))),
              "FF 09 53 03 00 00 00 5F FE");
}
