// The port finder over real pseudo-terminals: one line for a fixed port,
// every candidate at once for "AUTO", following the line that answered.

#include "qel/ups/protocol/packet_io_port_finder.hpp"

#include "qel/ups/protocol/exception.hpp"

#include "support/process.hpp"
#include "support/pty_ups.hpp"
#include "support/ups_de_teste.hpp"
#include "link_timings.hpp"
#include "signal_recorder.hpp"
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace QEL {
namespace Tests {
namespace {

using UPS::Protocol::BasicPacketIO;
using UPS::Protocol::PacketIOPortFinder;
using UPS::Protocol::PacoteResposta;
namespace Types = UPS::Types;
using UPS::Protocol::Bytes;
using namespace std::chrono_literals;
using qeltest::hex;
using qeltest::PtyUps;
using qeltest::wait_for;
using qeltest::dados10;
using qeltest::dados20;
using qeltest::probe10;
using qeltest::probe20;
using qeltest::resposta10;
using qeltest::Resposta20;


// "com.porta" as the web page or the console would change it.
class PortSetting {
public:
    // The setting is read through source() and written through set(), both under the mutex, so the
    // test thread can change it while the finder holds the source.
    explicit PortSetting(std::string value) : value_(std::move(value)) {}
    void set(std::string value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    // The returned callable captures this, so the PortSetting must outlive the finder using it.
    // Each call returns the value current at that moment, which is how RestartAppliesAChangedPort
    // gets a new port on the next start().
    PacketIOPortFinder::PortSource source()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return value_;
        };
    }

private:
    std::mutex mutex_;
    std::string value_;
};

// Data packets told apart by their load byte.
Bytes dados_de(int line) { return dados20(false, static_cast<std::uint8_t>(10 + line)); }

TEST(PacketIOPortFinder, CandidatesAreTheEightSerialDevicesInOrder)
{
    // The default list alternates ttyS and ttyACM with the same number, from 0 to 3.
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyACM1", "/dev/ttyS2",
                                        "/dev/ttyACM2", "/dev/ttyS3", "/dev/ttyACM3"}),
              PacketIOPortFinder::default_port_list());
    // port_list ends with a null entry after its eight devices.
    EXPECT_EQ(nullptr, PacketIOPortFinder::port_list[8]);
}

TEST(PacketIOPortFinder, CommandsBeforeTheFirstStartFail)
{
    PortSetting porta("AUTO");
    PacketIOPortFinder finder(porta.source(), {"/nonexistent/ttyA"}, fast());
    // Before start() there are no devices, and both forms of send_command throw the same "not
    // connected" error.
    EXPECT_TRUE(finder.devices().empty());
    EXPECT_EQ("Equipamento nao conectado", protocol_error([&] { finder.send_command(Types::COMANDO_1); }));
    EXPECT_EQ("Equipamento nao conectado",
              protocol_error([&] { finder.send_command(Types::CORRENTE_CARREGADOR, 1.5); }));
}

TEST(PacketIOPortFinder, AFixedPortRunsOneEngineOnThatDevice)
{
    PtyUps ups;
    // The candidate gets no traffic: a fixed port uses the setting alone and ignores the candidate
    // list.
    PtyUps candidate; // a candidate line, which a fixed port leaves alone
    PortSetting porta(ups.slave_path());
    SignalRecorder recorder;
    PacketIOPortFinder finder(porta.source(), {candidate.slave_path()}, without_silence());
    recorder.attach(finder);
    finder.start();
    EXPECT_EQ(std::vector<std::string>{ups.slave_path()}, finder.devices());

    ups.answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder.count("resposta") == 1; }));
    // With one device the followed index is 0.
    EXPECT_EQ(0u, finder.active_index());
    EXPECT_TRUE(finder.send_command(Types::COMANDO_1));
    // The command reaches the device as the payload 53 01 00 00 00, seen once within 2 s.
    EXPECT_TRUE(ups.wait_payload(hex("53 01 00 00 00"), 1, 2s));
    EXPECT_TRUE(candidate.payloads().empty());
}

TEST(PacketIOPortFinder, LowerCaseAutoIsADeviceName)
{
    PtyUps candidate;
    PortSetting porta("auto");
    PacketIOPortFinder finder(porta.source(), {candidate.slave_path()}, fast());
    finder.start();
    // Only the exact upper-case "AUTO" selects the candidate list; "auto" is taken as a path,
    // which does not exist here.
    EXPECT_EQ(std::vector<std::string>{"auto"}, finder.devices());
    // Four probe periods give the candidate time to be probed had the list been used; nothing
    // answers, so commands still fail.
    std::this_thread::sleep_for(4 * fast().probe);
    EXPECT_TRUE(candidate.payloads().empty()) << "the candidate list was probed";
    EXPECT_EQ("Equipamento nao conectado", protocol_error([&] { finder.send_command(Types::COMANDO_1); }));
}

// Five candidates, the third missing, as most of the real ones are.
class AutoTest : public ::testing::Test {
protected:
    AutoTest()
    {
        // Candidate 2 gets a null entry in lines_ and a path that does not exist, keeping lines_
        // and candidates_ index-aligned; line(2) must never be called.
        for (int i = 0; i < 5; ++i) {
            if (i == 2) {
                lines_.emplace_back();
                candidates_.push_back("/nonexistent/ttyQEL2");
            } else {
                lines_.push_back(std::make_unique<PtyUps>());
                candidates_.push_back(lines_.back()->slave_path());
            }
        }
    }

    void start(BasicPacketIO::Timings timings)
    {
        // A new finder is built on each start(), and its listeners are connected before
        // finder_->start() so the first response is recorded.
        finder_ = std::make_unique<PacketIOPortFinder>(porta_.source(), candidates_, timings);
        recorder_.attach(*finder_);
        // The index the finder follows at the moment each response reaches
        // its listeners.
        finder_->pacote_resposta_signal.connect([this](const PacoteResposta&) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reading active_index() from inside the signal records which line is followed when
            // the response is delivered, showing the switch happens before listeners see it.
            active_at_response_.push_back(finder_->active_index());
        });
        finder_->start();
    }

    std::vector<unsigned> active_at_response()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_at_response_;
    }

    // Dereferences without a check: valid for indexes 0, 1, 3 and 4 only.
    PtyUps& line(int i) { return *lines_[i]; }

    std::vector<std::unique_ptr<PtyUps>> lines_;
    std::vector<std::string> candidates_;
    PortSetting porta_{"AUTO"};
    std::mutex mutex_;
    std::vector<unsigned> active_at_response_;
    SignalRecorder recorder_;
    std::unique_ptr<PacketIOPortFinder> finder_;
};

TEST_F(AutoTest, FollowsTheLineThatAnswered)
{
    start(without_silence());
    EXPECT_EQ(candidates_, finder_->devices());
    for (int i : {0, 1, 3, 4})
        EXPECT_TRUE(line(i).wait_payload(probe20(), 1, 3s)) << "line " << i << " not probed";

    // Nobody answered: the first line is followed, and it has no device.
    EXPECT_EQ(0u, finder_->active_index());
    EXPECT_EQ("Equipamento nao conectado", protocol_error([&] { finder_->send_command(Types::COMANDO_1); }));
    line(1).send(dados_de(1));
    line(0).send(dados_de(0));
    ASSERT_TRUE(wait_for([&] { return recorder_.count("dados") == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(std::vector<Bytes>{dados_de(0)}, recorder_.dados());

    // The UPS is on the fourth line.
    line(3).answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 1; }));
    line(3).set_responder(nullptr);
    EXPECT_EQ(3u, finder_->active_index());
    EXPECT_EQ(std::vector<unsigned>{3}, active_at_response());

    line(0).send(dados_de(0));
    line(4).send(dados_de(4));
    line(3).send(dados_de(3));
    ASSERT_TRUE(wait_for([&] { return recorder_.count("dados") == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ((std::vector<Bytes>{dados_de(0), dados_de(3)}), recorder_.dados());

    // Commands go to the followed line only.
    EXPECT_TRUE(finder_->send_command(Types::COMANDO_1));
    EXPECT_TRUE(line(3).wait_payload(hex("53 01 00 00 00"), 1, 2s));
    for (int i : {0, 1, 4})
        EXPECT_EQ(0u, line(i).count(hex("53 01 00 00 00"))) << "line " << i;

    // A later answer on another line takes over before it is passed on.
    line(1).answer_probes(10, resposta10());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 2; }));
    EXPECT_EQ(1u, finder_->active_index());
    EXPECT_EQ((std::vector<unsigned>{3, 1}), active_at_response());
    EXPECT_EQ("Comando nao suportado pelo protocolo",
              protocol_error([&] { finder_->send_command(Types::ATIVAR_INVERSOR); }));
}

TEST_F(AutoTest, OnlyTheFollowedLinesSilenceAndShutdownArePassedOn)
{
    start(fast());
    line(4).answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return finder_->active_index() == 4; }));
    line(4).set_responder(nullptr);

    // The first line hears a packet and then silence too; its timeout is
    // not the followed line's.
    line(0).send(dados_de(0));
    ASSERT_TRUE(wait_for([&] { return recorder_.count("timeout") == 1; }, 3s));
    // Three more silence periods show no second timeout arrives.
    std::this_thread::sleep_for(3 * fast().silence);
    EXPECT_EQ(1u, recorder_.count("timeout"));
    EXPECT_EQ(0u, recorder_.count("dados"));

    finder_->stop();
    EXPECT_EQ(1u, recorder_.count("closed"));
    // A second stop() on a stopped finder emits no further "closed".
    finder_->stop();
    EXPECT_EQ(1u, recorder_.count("closed"));
}

TEST_F(AutoTest, RestartAppliesAChangedPort)
{
    start(without_silence());
    EXPECT_EQ(5u, finder_->devices().size());
    finder_->stop();
    EXPECT_EQ(1u, recorder_.count("closed"));

    porta_.set(line(1).slave_path());
    // Requests written before the stop are given time to arrive, so clearing the lines leaves only
    // the new engine's traffic to check.
    std::this_thread::sleep_for(100ms); // requests written before the stop
    for (int i : {0, 1, 3, 4})
        line(i).clear();
    finder_->start();
    // The changed setting is read on start(): one device, followed at index 0.
    EXPECT_EQ(std::vector<std::string>{line(1).slave_path()}, finder_->devices());
    EXPECT_EQ(0u, finder_->active_index());
    line(1).answer_probes(20, Resposta20().payload());
    ASSERT_TRUE(wait_for([&] { return recorder_.count("resposta") == 1; }));
    EXPECT_TRUE(finder_->send_command(Types::COMANDO_1));
    std::this_thread::sleep_for(300ms);
    for (int i : {0, 3, 4})
        EXPECT_TRUE(line(i).payloads().empty()) << "line " << i << " still in use";
    // The restart itself emits no second "closed".
    EXPECT_EQ(1u, recorder_.count("closed"));
}

} // namespace
} // namespace Tests
} // namespace QEL
