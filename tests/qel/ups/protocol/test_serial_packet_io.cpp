// The packet engine on a real pseudo-terminal: what reaches the line, when,
// and what comes out of the signals.

#include "qel/ups/protocol/serial_packet_io.hpp"

#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/exception.hpp"

#include "link_timings.hpp"
#include "signal_recorder.hpp"
#include "support/hex.hpp"
#include "support/process.hpp"
#include "support/pty_ups.hpp"
#include "support/temp_dir.hpp"
#include "support/ups_de_teste.hpp"
#include "tools/upssim/pty.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace QEL {
namespace Tests {
namespace {

using UPS::Protocol::BasicPacketIO;
using UPS::Protocol::CommandFactory;
using UPS::Protocol::CommandFactory10;
using UPS::Protocol::CommandFactory20;
using UPS::Protocol::SerialPacketIO;
namespace Types = UPS::Types;
using UPS::Protocol::Bytes;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using QEL::UPSSim::SlaveLink;
using qeltest::frame;
using qeltest::hex;
using qeltest::to_hex;
using qeltest::PtyUps;
using qeltest::wait_for;
using qeltest::dados10;
using qeltest::dados20;
using qeltest::probe10;
using qeltest::probe20;
using qeltest::resposta10;
using qeltest::Resposta20;

// CPU time the whole process used so far.
std::chrono::duration<double> process_cpu_time()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::duration<double>(ts.tv_sec + ts.tv_nsec / 1e9);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An engine on a fake UPS's line, with a recorder on its signals.
class EngineTest : public ::testing::Test {
protected:
    void start(BasicPacketIO::Timings timings, bool ignore_eof = true)
    {
        start_on(ups_.slave_path(), timings, ignore_eof);
    }

    void start_on(const std::string& device, BasicPacketIO::Timings timings, bool ignore_eof = true)
    {
        io_ = std::make_unique<SerialPacketIO>(device, ignore_eof, timings);
        recorder_.attach(*io_);
        io_->start();
    }

    // Lets the UPS answer the generation-20 request and waits for the
    // engine to take it; the UPS then stops answering.
    void identify(const Bytes& resposta = Resposta20().payload())
    {
        ups_.answer_probes(20, resposta);
        ASSERT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }));
        ups_.set_responder(nullptr);
        ups_.clear();
    }

    PtyUps ups_;
    SignalRecorder recorder_;
    std::unique_ptr<SerialPacketIO> io_;
};

TEST_F(EngineTest, ProbesAlternateGenerationsWithTheSystemPeriods)
{
    start(BasicPacketIO::Timings());
    ASSERT_TRUE(ups_.wait_frames(4, 8s));
    const auto frames = ups_.frames();
    EXPECT_EQ("FF 09 53 03 00 00 00 5F FE", to_hex(frames[0].bytes));
    EXPECT_EQ("FF 05 01 06 FE", to_hex(frames[1].bytes));
    EXPECT_EQ("FF 09 53 03 00 00 00 5F FE", to_hex(frames[2].bytes));
    EXPECT_EQ("FF 05 01 06 FE", to_hex(frames[3].bytes));
    for (int i = 1; i < 4; ++i) {
        const double gap = seconds(frames[i].at - frames[i - 1].at);
        EXPECT_GT(gap, 1.1) << "between frames " << i - 1 << " and " << i;
        EXPECT_LT(gap, 1.6) << "between frames " << i - 1 << " and " << i;
    }
    EXPECT_EQ(nullptr, io_->current_factory());
    EXPECT_TRUE(recorder_.events().empty());
}

struct Identification {
    const char* name;
    int generation; // of the request the UPS answers
    Bytes resposta;
    const CommandFactory* factory;
};

void PrintTo(const Identification& c, std::ostream* out) { *out << c.name; }

class ResponseStopsProbing : public EngineTest, public ::testing::WithParamInterface<Identification> {};

TEST_P(ResponseStopsProbing, ButADataPacketAloneDoesNot)
{
    const Identification& c = GetParam();
    start(without_silence());
    ASSERT_TRUE(ups_.wait_frames(1, 3s));

    ups_.send(dados20(false));
    ASSERT_TRUE(wait_for([&] { return recorder_.count("dados") == 1; }));
    ups_.clear();
    EXPECT_TRUE(ups_.wait_frames(3, 3s)) << "probing stopped after a data packet";
    EXPECT_EQ(nullptr, io_->current_factory());

    ups_.answer_probes(c.generation, c.resposta);
    ASSERT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }));
    EXPECT_EQ(c.factory, io_->current_factory());
    ups_.set_responder(nullptr);
    std::this_thread::sleep_for(100ms); // a request already on its way
    ups_.clear();
    std::this_thread::sleep_for(6 * fast().probe);
    EXPECT_TRUE(ups_.payloads().empty()) << "still probing: " << ups_.payloads().size() << " frames";
    EXPECT_EQ(1u, recorder_.count("resposta"));
}

INSTANTIATE_TEST_SUITE_P(
    Generations, ResponseStopsProbing,
    ::testing::Values(Identification{"gen20", 20, Resposta20().payload(), &CommandFactory20::instance_},
                      Identification{"gen10", 10, resposta10(), &CommandFactory10::instance_}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, DispatchesDataAndResponsePacketsAndDropsTheRest)
{
    start(without_silence());
    ups_.send_raw(hex("00 12 FE"));                      // noise between frames
    ups_.send({0x58, 0x01, 0x02});                       // unknown type letter
    ups_.send(dados20(true));
    ups_.send(Bytes(10, 0x44));                          // 'D' of no known length
    ups_.send(dados10(false));
    ups_.send_raw(hex("FF 04 04 FE"));                   // empty payload
    ups_.send(Resposta20().payload());                   // believed when repeated
    ups_.send(Resposta20().payload());
    ups_.send_raw(hex("FF 05 01 07 FE"));                // bad checksum
    ups_.send(dados20(false));

    ASSERT_TRUE(wait_for([&] { return recorder_.events().size() >= 4; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ((std::vector<std::string>{"dados", "dados", "resposta", "dados"}), recorder_.events());
    EXPECT_EQ((std::vector<Bytes>{dados20(true), dados10(false), dados20(false)}), recorder_.dados());
    EXPECT_EQ(std::vector<Bytes>{Resposta20().payload()}, recorder_.respostas());
    EXPECT_EQ(&CommandFactory20::instance_, io_->current_factory());
}

// A response frame that passes its checksum is not yet the UPS: noise or
// another device can produce one. The engine asks at once and believes only
// a response that repeats the identity of the one before it.
TEST_F(EngineTest, AStrayResponseIsNotBelievedAndTheEngineAsksAtOnce)
{
    BasicPacketIO::Timings timings = without_silence();
    timings.probe = 60s; // only the first probe goes out by the timer
    start(timings);
    ASSERT_TRUE(ups_.wait_payload(probe20(), 1, 3s));
    ups_.clear();
    ups_.send(resposta10()); // nobody asked for generation 10
    EXPECT_TRUE(ups_.wait_payload(probe10(), 1, 2s)) << "the engine did not ask back";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(0u, recorder_.count("resposta"));
    EXPECT_EQ(nullptr, io_->current_factory());

    // The UPS answers: the first answer differs from the stray frame, the
    // second confirms it.
    ups_.answer_probes(20, Resposta20().payload());
    ups_.send(Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 1; }));
    EXPECT_EQ(std::vector<Bytes>{Resposta20().payload()}, recorder_.respostas());
    EXPECT_EQ(&CommandFactory20::instance_, io_->current_factory());
}

TEST_F(EngineTest, AStrayResponseWhileIdentifiedChangesNothing)
{
    start(without_silence());
    ups_.answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 1; }));
    std::this_thread::sleep_for(100ms);
    // 154 batteries, model 9: what one random frame looked like.
    const Bytes stray = {0x53, 9, 0, 0, 154, 0x05};
    ups_.send(stray);
    // The UPS's own answer to the engine's question comes back twice and is
    // believed again; the stray frame never is.
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ((std::vector<Bytes>{Resposta20().payload(), Resposta20().payload()}), recorder_.respostas());
    EXPECT_EQ(&CommandFactory20::instance_, io_->current_factory());
}

// A response that is not confirmed is asked again in its own generation and,
// when that is another one, in the generation already identified too. Each
// generation's factory exists once and the engine tells them apart by
// address: a response of the identified generation is asked once, not twice.
TEST_F(EngineTest, AnUnconfirmedResponseIsAskedInItsGenerationAndInTheIdentifiedOne)
{
    BasicPacketIO::Timings timings = without_silence();
    timings.probe = 60s; // only the first probe goes out by the timer
    start(timings);
    ASSERT_TRUE(ups_.wait_payload(probe20(), 1, 3s));
    // Identified by two equal answers, the second after the engine asked.
    ups_.send(Resposta20().payload());
    ASSERT_TRUE(ups_.wait_payload(probe20(), 2, 3s));
    ups_.send(Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return io_->current_factory() == &CommandFactory20::instance_; }));
    ups_.clear(); // the line is quiet now: no timer writes for a minute

    Resposta20 outra;
    outra.modelo = 9;
    ups_.send(outra.payload()); // generation 20, like the UPS
    ASSERT_TRUE(ups_.wait_payload(probe20(), 1, 3s));
    ups_.send(resposta10()); // another generation
    ASSERT_TRUE(ups_.wait_payload(probe10(), 1, 3s));
    ASSERT_TRUE(ups_.wait_payload(probe20(), 2, 3s));
    // The requests go out in order: a second one for the first response
    // would come before the generation-10 request.
    std::vector<std::string> pedidos;
    for (const Bytes& p : ups_.payloads())
        pedidos.push_back(to_hex(p));
    EXPECT_EQ(pedidos, (std::vector<std::string>{to_hex(probe20()), to_hex(probe10()), to_hex(probe20())}));
    EXPECT_EQ(1u, recorder_.count("resposta")) << "only the identification was believed";
    EXPECT_EQ(&CommandFactory20::instance_, io_->current_factory());
}

// A UPS whose answers never agree does not keep the line busy.
TEST_F(EngineTest, ConfirmationRequestsAreBounded)
{
    BasicPacketIO::Timings timings = without_silence();
    timings.probe = 60s;
    start(timings);
    ASSERT_TRUE(ups_.wait_payload(probe20(), 1, 3s));
    auto modelo = std::make_shared<std::uint8_t>(1);
    ups_.set_responder([modelo](PtyUps& ups, const Bytes& payload) {
        if (payload == probe20()) {
            Resposta20 r;
            r.modelo = ++*modelo;
            ups.reply(r.payload());
        }
    });
    Resposta20 first;
    first.modelo = 1;
    ups_.send(first.payload());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(0u, recorder_.count("resposta"));
    EXPECT_EQ(4u, ups_.count(probe20())) << "the first probe and three requests to confirm";
}

TEST_F(EngineTest, SilenceGivesExactlyOneTimeoutThenProbingRestarts)
{
    start(fast());
    // Probing without any packet: no timeout, however long.
    std::this_thread::sleep_for(3 * fast().silence);
    EXPECT_EQ(0u, recorder_.count("timeout"));

    identify();
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") == 1; }, 3s));
    EXPECT_TRUE(ups_.wait_frames(3, 3s)) << "probing did not restart";
    const auto payloads = ups_.payloads();
    for (const auto& payload : payloads)
        EXPECT_TRUE(payload == probe20() || payload == probe10()) << to_hex(payload);
    std::this_thread::sleep_for(3 * fast().silence);
    EXPECT_EQ(1u, recorder_.count("timeout"));

    // The device is not forgotten by a timeout.
    EXPECT_EQ(&CommandFactory20::instance_, io_->current_factory());
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    EXPECT_TRUE(ups_.wait_payload(hex("53 01 00 00 00"), 1, 2s));
}

// Packets a quarter of the silence period apart, for three periods, then
// none: a timeout comes only a whole period after the packet before it. The
// check holds however late this thread sends (a long pause rightly ends in a
// timeout), and an engine that did not re-arm on every packet would time out
// a period after the identification, while packets were still coming.
TEST_F(EngineTest, EveryPacketRearmsTheSilenceTimer)
{
    start(fast());
    const Clock::time_point antes = Clock::now();
    identify();
    std::vector<Clock::time_point> envios{antes}; // the identification came after `antes`
    const Clock::time_point fim = Clock::now() + 3 * fast().silence;
    while (Clock::now() < fim) {
        envios.push_back(Clock::now());
        ups_.send(dados20(false));
        std::this_thread::sleep_for(fast().silence / 4);
    }
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") >= 1; }, 3s));
    for (const Clock::time_point t : recorder_.times("timeout")) {
        const auto anterior = std::prev(std::upper_bound(envios.begin(), envios.end(), t));
        EXPECT_GE(t - *anterior, fast().silence)
            << "a timeout " << seconds(t - *anterior) << " s after packet " << (anterior - envios.begin()) << " of "
            << envios.size() - 1;
    }
}

TEST_F(EngineTest, CommandsReachTheLineAtLeastThePacingPeriodApart)
{
    start(without_silence());
    identify();

    const auto before = Clock::now();
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    EXPECT_GE(Clock::now() - before, 190ms) << "the second caller was not held back";
    ASSERT_TRUE(ups_.wait_payload(hex("53 01 00 00 00"), 2, 3s));

    // A value command writes the command and then the identification
    // request, paced too.
    ups_.answer_probes(20, Resposta20().payload());
    EXPECT_TRUE(io_->send_command(Types::SUBTENSAO_120V, 96.0));

    const auto frames = ups_.frames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(hex("53 01 00 00 00"), frames[0].payload);
    EXPECT_EQ(hex("53 01 00 00 00"), frames[1].payload);
    EXPECT_EQ(hex("53 00 02 60 00"), frames[2].payload);
    EXPECT_EQ(probe20(), frames[3].payload);
    // Measured where the UPS reads them. The reading thread may take one
    // frame late and the next on time on a loaded machine, so the room is
    // wide; commands that were not paced would arrive together.
    for (int i = 1; i < 4; ++i)
        EXPECT_GE(frames[i].at - frames[i - 1].at, 120ms) << "between frames " << i - 1 << " and " << i;
}

TEST_F(EngineTest, IdentificationRequestsAreNotPaced)
{
    BasicPacketIO::Timings timings = fast();
    timings.probe = 60ms;
    start(timings);
    identify();
    // After the timeout the engine probes again, still knowing the device,
    // so commands and requests share the line.
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") == 1; }, 3s));
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    ASSERT_TRUE(ups_.wait_payload(hex("53 01 00 00 00"), 2, 3s));

    const auto frames = ups_.frames();
    std::vector<Clock::time_point> commands;
    for (const auto& f : frames)
        if (f.payload == hex("53 01 00 00 00"))
            commands.push_back(f.at);
    ASSERT_EQ(2u, commands.size());
    std::size_t requests_between = 0;
    for (const auto& f : frames)
        requests_between += f.payload != hex("53 01 00 00 00") && f.at > commands[0] && f.at < commands[1];
    EXPECT_GE(requests_between, 2u) << "identification requests held back by the command pacing";
    // Paced 200 ms apart by the engine; the simulated UPS stamps each frame
    // when its reader takes it, a few milliseconds late under load.
    // Unpaced commands would arrive together.
    EXPECT_GE(commands[1] - commands[0], 150ms);
}

TEST_F(EngineTest, CommandsWithoutAnIdentifiedDeviceFail)
{
    // Never started, then probing with nobody answering.
    io_ = std::make_unique<SerialPacketIO>(ups_.slave_path(), true, fast());
    for (int started = 0; started < 2; ++started) {
        EXPECT_EQ("Equipamento nao conectado", protocol_error([&] { io_->send_command(Types::COMANDO_1); }));
        EXPECT_EQ("Equipamento nao conectado",
                  protocol_error([&] { io_->send_command(Types::CORRENTE_CARREGADOR, 1.5); }));
        io_->start();
        ASSERT_TRUE(ups_.wait_frames(1, 3s));
    }
    std::this_thread::sleep_for(200ms);
    for (const auto& payload : ups_.payloads())
        EXPECT_TRUE(payload == probe20() || payload == probe10()) << to_hex(payload);
}

TEST_F(EngineTest, CommandsTheProtocolDoesNotHaveFailWithoutWriting)
{
    start(without_silence());
    ups_.answer_probes(10, resposta10());
    ASSERT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }));
    ups_.set_responder(nullptr);
    std::this_thread::sleep_for(100ms);
    ups_.clear();

    EXPECT_EQ("Comando nao suportado pelo protocolo",
              protocol_error([&] { io_->send_command(Types::ATIVAR_INVERSOR); }));
    EXPECT_EQ("Comando nao suportado pelo protocolo",
              protocol_error([&] { io_->send_command(Types::CORRENTE_CARREGADOR, 1.5); }));
    EXPECT_TRUE(io_->send_command(Types::COMANDO_1));
    ASSERT_TRUE(ups_.wait_frames(1, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::vector<Bytes>{hex("00")}, ups_.payloads());
}

struct InverterCase {
    const char* name;
    Types::ComandoUPS comando;
    Bytes on_line;
    bool reported;    // inverter state the UPS reports afterwards
    bool confirmed;
};

void PrintTo(const InverterCase& c, std::ostream* out) { *out << c.name; }

class InverterCommand : public EngineTest, public ::testing::WithParamInterface<InverterCase> {};

TEST_P(InverterCommand, IsConfirmedOnlyByADataPacketInTheExpectedState)
{
    const InverterCase& c = GetParam();
    start(without_silence());
    identify();
    ups_.set_responder([&c](PtyUps& ups, const Bytes& payload) {
        if (payload == c.on_line)
            ups.reply(dados20(c.reported));
    });

    const auto before = Clock::now();
    EXPECT_EQ(c.confirmed, io_->send_command(c.comando));
    const auto took = Clock::now() - before;
    EXPECT_EQ(1u, ups_.count(c.on_line));
    if (c.confirmed)
        EXPECT_LT(took, fast().ack);
    else
        EXPECT_GE(took, fast().ack - 20ms) << "refused before the acknowledgement period";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InverterCommand,
    ::testing::Values(InverterCase{"on_confirmed", Types::ATIVAR_INVERSOR, hex("53 0C 00 00 00"), true, true},
                      InverterCase{"on_refused", Types::ATIVAR_INVERSOR, hex("53 0C 00 00 00"), false, false},
                      InverterCase{"off_confirmed", Types::DESATIVAR_INVERSOR, hex("53 04 00 00 00"), false, true},
                      InverterCase{"off_refused", Types::DESATIVAR_INVERSOR, hex("53 04 00 00 00"), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, InverterCommandIgnoresResponsesAndRefusesWhenTheUpsIsSilent)
{
    start(without_silence());
    identify();
    ups_.set_responder([](PtyUps& ups, const Bytes& payload) {
        if (payload == hex("53 0C 00 00 00"))
            ups.reply(Resposta20().payload());
    });
    EXPECT_FALSE(io_->send_command(Types::ATIVAR_INVERSOR));
}

struct ValueCase {
    const char* name;
    Types::ComandoUPS comando;
    double valor;
    Bytes on_line;
    Resposta20 reported; // what the UPS reports after the command
    bool confirmed;
};

Resposta20 charger(std::uint8_t units_of_30ma)
{
    Resposta20 r;
    r.corrente_carregador = units_of_30ma;
    return r;
}

Resposta20 undervoltage_120(std::uint8_t volts)
{
    Resposta20 r;
    r.subtensao_120v = volts;
    return r;
}

Resposta20 output_220(std::uint8_t volts)
{
    Resposta20 r;
    r.tensao_nominal_220v = volts;
    return r;
}

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class ValueCommand : public EngineTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueCommand, IsConfirmedByAResponseReportingTheValue)
{
    const ValueCase& c = GetParam();
    start(without_silence());
    identify();
    ups_.answer_probes(20, c.reported.payload());

    EXPECT_EQ(c.confirmed, io_->send_command(c.comando, c.valor));
    const auto payloads = ups_.payloads();
    ASSERT_GE(payloads.size(), 2u);
    EXPECT_EQ(c.on_line, payloads[0]);
    EXPECT_EQ(probe20(), payloads[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueCommand,
    ::testing::Values(
        // 50 x 0.03 = 1.50 A, 51 x 0.03 = 1.53 A, 52 x 0.03 = 1.56 A.
        ValueCase{"charger_exact", Types::CORRENTE_CARREGADOR, 1.5, hex("53 00 01 96 00"), charger(50), true},
        ValueCase{"charger_within", Types::CORRENTE_CARREGADOR, 1.5, hex("53 00 01 96 00"), charger(51), true},
        ValueCase{"charger_outside", Types::CORRENTE_CARREGADOR, 1.5, hex("53 00 01 96 00"), charger(52), false},
        ValueCase{"volts_equal", Types::SUBTENSAO_120V, 96.0, hex("53 00 02 60 00"), undervoltage_120(96), true},
        ValueCase{"volts_off_by_one", Types::SUBTENSAO_120V, 96.0, hex("53 00 02 60 00"), undervoltage_120(97),
                  false},
        ValueCase{"output_220", Types::TENSAO_SAIDA_220V, 220.0, hex("53 00 40 DC 00"), output_220(220), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, PortThatDoesNotExistYetIsPickedUpWhenItAppears)
{
    qeltest::TempDir dir;
    SlaveLink link(dir.file("ttyUPS"));
    start_on(link.path(), fast());
    EXPECT_TRUE(io_->running());
    std::this_thread::sleep_for(3 * fast().reopen);
    EXPECT_TRUE(ups_.payloads().empty());

    link.point_to(ups_.slave_path());
    ASSERT_TRUE(ups_.wait_frames(1, 3s)) << "the port was not reopened";
    EXPECT_EQ(probe20(), ups_.payloads()[0]);
    ups_.answer_probes(20, Resposta20().payload());
    EXPECT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }));
}

class UnusableDevice : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnusableDevice, IsRetriedLikeADeviceThatDoesNotOpen)
{
    qeltest::TempDir dir;
    SlaveLink link(dir.file("ttyUPS"));
    std::string target = GetParam();
    if (target == "regular file") {
        target = dir.file("plain");
        std::ofstream(target) << "not a terminal\n";
    }
    link.point_to(target);

    start_on(link.path(), fast()); // opens, the line settings fail: no exception, no crash
    std::this_thread::sleep_for(3 * fast().reopen);
    EXPECT_TRUE(io_->running());

    link.point_to(ups_.slave_path());
    ASSERT_TRUE(ups_.wait_frames(1, 3s)) << "the device was not retried";
    ups_.answer_probes(20, Resposta20().payload());
    EXPECT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }));
    if (target != "/dev/null") {
        std::ifstream in(target);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("not a terminal\n", content) << "something was written to a non-terminal";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, UnusableDevice, ::testing::Values("/dev/null", "regular file"),
                         [](const auto& info) {
                             return std::string(info.param) == "/dev/null" ? std::string("dev_null")
                                                                           : std::string("regular_file");
                         });

TEST_F(EngineTest, StopEmitsConnectionClosedOnceAndStartResumes)
{
    start(without_silence());
    identify();
    io_->stop();
    EXPECT_EQ(1u, recorder_.count("closed"));
    EXPECT_EQ(nullptr, io_->current_factory());
    EXPECT_FALSE(io_->running());
    io_->stop();
    EXPECT_EQ(1u, recorder_.count("closed"));

    std::this_thread::sleep_for(100ms);
    ups_.clear();
    io_->start();
    EXPECT_TRUE(ups_.wait_payload(probe20(), 1, 3s)) << "no probing after a restart";
    EXPECT_EQ(1u, recorder_.count("closed"));
    io_.reset(); // a running engine's destruction stops it
    EXPECT_EQ(2u, recorder_.count("closed"));
}

TEST_F(EngineTest, VanishedPortDoesNotSpinAndTheEngineComesBackOnTheNewOne)
{
    qeltest::TempDir dir;
    SlaveLink link(dir.file("ttyUPS"));
    link.point_to(ups_.slave_path());
    // A silence period longer than the CPU measurement: until it ends the
    // engine does not write, so only its reads notice the hang-up.
    BasicPacketIO::Timings timings = fast();
    timings.silence = 2s;
    start_on(link.path(), timings);
    identify();
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") == 1; }, 5s));
    ups_.answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 2; }));

    // The simulator exits: the engine's port now reads end-of-file for ever.
    ups_.vanish();
    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(1s);
    const double cpu = (process_cpu_time() - cpu_before).count();
    EXPECT_LT(cpu, 0.3) << "CPU seconds used in one second with the line gone";
    EXPECT_EQ(0u, recorder_.count("read_error")) << "end-of-file reported as an error";

    // ... and starts again on a new pty behind the same path.
    PtyUps again;
    again.answer_probes(20, Resposta20().payload());
    link.point_to(again.slave_path());
    EXPECT_TRUE(wait_for([&] { return recorder_.count("resposta") == 3; }, 10s));
    EXPECT_GE(again.count(probe20()), 1u);
}

TEST_F(EngineTest, ReadErrorClearsTheDeviceAndReopensLater)
{
    // Without the end-of-file exemption the hang-up is a read error.
    qeltest::TempDir dir;
    SlaveLink link(dir.file("ttyUPS"));
    link.point_to(ups_.slave_path());
    start_on(link.path(), without_silence(), false);
    identify();
    ups_.vanish();
    ASSERT_TRUE(wait_for([&] { return recorder_.count("read_error") == 1; }));
    EXPECT_EQ(BasicPacketIO::end_of_file(), recorder_.errors().at(0));
    EXPECT_EQ(nullptr, io_->current_factory());
    EXPECT_EQ("Equipamento nao conectado", protocol_error([&] { io_->send_command(Types::COMANDO_1); }));

    PtyUps again;
    again.answer_probes(20, Resposta20().payload());
    link.point_to(again.slave_path());
    EXPECT_TRUE(wait_for([&] { return io_->current_factory() != nullptr; }, 5s));
    EXPECT_EQ(1u, recorder_.count("read_error"));
}

TEST_F(EngineTest, ListenerExceptionsAreReportedAndTheEngineGoesOn)
{
    qeltest::TempDir dir;
    SlaveLink link(dir.file("ttyUPS"));
    link.point_to(ups_.slave_path());
    start_on(link.path(), fast(), false);
    io_->pacote_dados_signal.connect([](const auto&) { throw std::runtime_error("dados recusados"); });
    io_->timeout_signal.connect([] { throw std::runtime_error("silencio"); });
    io_->read_error_signal.connect([](const auto&) { throw std::runtime_error("linha caiu"); });

    ::testing::internal::CaptureStderr();
    ups_.send(dados20(false));
    ups_.send(dados20(true));
    ASSERT_TRUE(wait_for([&] { return recorder_.count("dados") == 2; }));
    // A listener failure is not a dispatched packet: no silence timer yet.
    std::this_thread::sleep_for(2 * fast().silence);
    EXPECT_EQ(0u, recorder_.count("timeout"));

    ups_.send(Resposta20().payload());
    ups_.send(Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") == 1; }, 3s));
    ups_.clear();
    EXPECT_TRUE(ups_.wait_frames(1, 2s)) << "probing did not restart after a failing timeout listener";

    ups_.vanish();
    ASSERT_TRUE(wait_for([&] { return recorder_.count("read_error") == 1; }));
    std::this_thread::sleep_for(50ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Packet handling error: dados recusados\n")) << err;
    EXPECT_NE(std::string::npos, err.find("timeout_signal error: silencio\n")) << err;
    EXPECT_NE(std::string::npos, err.find("read_error_signal error: linha caiu\n")) << err;
    EXPECT_TRUE(io_->running());
}

} // namespace
} // namespace Tests
} // namespace QEL
