// The acknowledgement listeners on their own: which packets confirm a
// command, and the wait.

#include "qel/ups/protocol/packet_matcher.hpp"

#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include "support/ups_de_teste.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

namespace QEL {
namespace Tests {
namespace {

using UPS::Protocol::BasicPacketIO;
using UPS::Protocol::PacoteDados10;
using UPS::Protocol::PacoteDados20;
using UPS::Protocol::PacoteResposta10;
using UPS::Protocol::PacoteResposta20;
namespace Types = UPS::Types;
using UPS::Protocol::Bytes;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qeltest::dados10;
using qeltest::dados20;
using qeltest::probe10;
using qeltest::probe20;
using qeltest::resposta10;
using qeltest::Resposta20;

// One table row: the value sent with a command, the response that reports it back, and whether the
// matcher should take that response as confirmation.
struct ValueMatch {
    const char* name;
    Types::ComandoUPS comando;
    double sent;
    Resposta20 reported;
    bool matches;
};

// Google Test prints a failing parameter through this overload, so a failure shows the row's name
// instead of its raw bytes.
void PrintTo(const ValueMatch& c, std::ostream* out) { *out << c.name; }

// Builds a generation-20 response that differs from the default only in the charger current byte,
// counted in steps of 0.03 A.
Resposta20 with_charger(std::uint8_t units_of_30ma)
{
    Resposta20 r;
    r.corrente_carregador = units_of_30ma;
    return r;
}

Resposta20 with_overvoltage_220(std::uint8_t volts)
{
    Resposta20 r;
    r.sobretensao_220v = volts;
    return r;
}

// Runs every ValueMatch row through a fresh matcher with a single response.
class ComandoValorMatcherCase : public ::testing::TestWithParam<ValueMatch> {};

TEST_P(ComandoValorMatcherCase, MatchesWithinTheCommandsTolerance)
{
    const ValueMatch& c = GetParam();
    // The matcher is given this mutex, and each packet is handed to it with the mutex held, the
    // same way the emitting thread does in the timed tests.
    std::mutex dispatch;
    BasicPacketIO::ComandoValorMatcher matcher(dispatch, c.comando, c.sent);
    {
        std::lock_guard<std::mutex> lock(dispatch);
        // The scope ends before matched() is read, so the check runs without the lock.
        matcher(PacoteResposta20(c.reported.payload()));
    }
    EXPECT_EQ(c.matches, matcher.matched());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComandoValorMatcherCase,
    ::testing::Values(
        // Charger current: the packet reports units of 0.03 A (50 -> 1.50 A).
        ValueMatch{"charger_equal", Types::CORRENTE_CARREGADOR, 1.50, with_charger(50), true},
        ValueMatch{"charger_0_03_below", Types::CORRENTE_CARREGADOR, 1.53, with_charger(50), true},
        ValueMatch{"charger_0_05_below", Types::CORRENTE_CARREGADOR, 1.55, with_charger(50), false},
        ValueMatch{"charger_0_05_above", Types::CORRENTE_CARREGADOR, 1.45, with_charger(50), false},
        // Volts: the same number, to a millionth.
        ValueMatch{"volts_equal", Types::SOBRETENSAO_220V, 250.0, with_overvoltage_220(250), true},
        ValueMatch{"volts_half_millionth", Types::SOBRETENSAO_220V, 250.0000005, with_overvoltage_220(250), true},
        ValueMatch{"volts_hundred_thousandth", Types::SOBRETENSAO_220V, 250.00001, with_overvoltage_220(250),
                   false},
        ValueMatch{"volts_0_03_away", Types::SOBRETENSAO_220V, 250.03, with_overvoltage_220(250), false},
        // A command without value cannot be confirmed this way, and the
        // decoder's complaint does not escape the listener.
        ValueMatch{"not_a_value_command", Types::COMANDO_1, 0.0, Resposta20(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComandoValorMatcher, ToleranceIsWideOnlyForTheChargerCurrent)
{
    // The charger current alone gets 0.04, a little more than one 0.03 A step; each of the six
    // voltage commands must agree to 1e-6.
    EXPECT_DOUBLE_EQ(0.04, BasicPacketIO::ComandoValorMatcher::tolerance(Types::CORRENTE_CARREGADOR));
    for (auto comando : {Types::SUBTENSAO_120V, Types::SOBRETENSAO_120V, Types::SUBTENSAO_220V,
                         Types::SOBRETENSAO_220V, Types::TENSAO_SAIDA_120V, Types::TENSAO_SAIDA_220V})
        EXPECT_DOUBLE_EQ(0.000001, BasicPacketIO::ComandoValorMatcher::tolerance(comando)) << comando;
}

// A generation-10 response carries no configuration values, so even the charger command, with its
// wide tolerance, is not confirmed by one.
TEST(ComandoValorMatcher, AGeneration10ResponseReportsNoValues)
{
    std::mutex dispatch;
    BasicPacketIO::ComandoValorMatcher matcher(dispatch, Types::CORRENTE_CARREGADOR, 1.5);
    std::lock_guard<std::mutex> lock(dispatch);
    matcher(PacoteResposta10(resposta10()));
    EXPECT_FALSE(matcher.matched());
}

// One table row: the inverter state waited for, a data payload, and whether that payload confirms
// it.
struct InverterMatch {
    const char* name;
    bool expected;
    Bytes dados;
    bool matches;
};

void PrintTo(const InverterMatch& c, std::ostream* out) { *out << c.name; }

class InversorMatcherCase : public ::testing::TestWithParam<InverterMatch> {};

TEST_P(InversorMatcherCase, MatchesTheExpectedInverterState)
{
    const InverterMatch& c = GetParam();
    std::mutex dispatch;
    BasicPacketIO::InversorMatcher matcher(dispatch, c.expected);
    std::lock_guard<std::mutex> lock(dispatch);
    // The payload length picks the decoder: 17 bytes is a generation-20 data packet, anything else
    // generation 10.
    if (c.dados.size() == 17)
        matcher(PacoteDados20(c.dados));
    else
        matcher(PacoteDados10(c.dados));
    EXPECT_EQ(c.matches, matcher.matched());
}

// Each generation is tried with the packet state equal to and different from the expected state.
INSTANTIATE_TEST_SUITE_P(Cases, InversorMatcherCase,
                         ::testing::Values(InverterMatch{"on_on_gen20", true, dados20(true), true},
                                           InverterMatch{"on_off_gen20", true, dados20(false), false},
                                           InverterMatch{"off_off_gen20", false, dados20(false), true},
                                           InverterMatch{"off_on_gen20", false, dados20(true), false},
                                           InverterMatch{"on_on_gen10", true, dados10(true), true},
                                           InverterMatch{"off_on_gen10", false, dados10(true), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no packet ever delivered, the wait must fail, and only after its full duration.
TEST(PacketMatcher, TimedWaitGivesUpAfterItsDuration)
{
    std::mutex dispatch;
    BasicPacketIO::InversorMatcher matcher(dispatch, true);
    const auto before = Clock::now();
    EXPECT_FALSE(matcher.timed_wait(300ms));
    // Elapsed time at least the timeout shows the wait did not return early on a spurious wakeup.
    EXPECT_GE(Clock::now() - before, 300ms);
}

TEST(PacketMatcher, TimedWaitReturnsWhenAnotherThreadNotifies)
{
    std::mutex dispatch;
    BasicPacketIO::InversorMatcher matcher(dispatch, true);
    // The 100 ms sleep lets the main thread enter timed_wait before the matching packet arrives
    // under the dispatch lock.
    std::thread emitter([&] {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(dispatch);
        matcher(PacoteDados20(dados20(true)));
    });
    const auto before = Clock::now();
    EXPECT_TRUE(matcher.timed_wait(10s));
    // Returning well under 5 s of the 10 s allowed shows the wait woke on the notification, not on
    // its timeout.
    EXPECT_LT(Clock::now() - before, 5s);
    emitter.join();
}

// A match recorded before anyone waits must still be seen by a later timed_wait.
TEST(PacketMatcher, ANotificationBeforeTheWaitIsNotLost)
{
    std::mutex dispatch;
    BasicPacketIO::InversorMatcher matcher(dispatch, false);
    {
        std::lock_guard<std::mutex> lock(dispatch);
        // The packet state matches the expected state (off), so the matcher is satisfied before
        // timed_wait is called.
        matcher(PacoteDados20(dados20(false)));
    }
    const auto before = Clock::now();
    EXPECT_TRUE(matcher.timed_wait(5s));
    // Returning in under 1 s, not 5 s, shows the earlier match was kept, not dropped for lack of a
    // waiter.
    EXPECT_LT(Clock::now() - before, 1s);
}

} // namespace
} // namespace Tests
} // namespace QEL
