// The server monitoring the simulated UPS end to end: what it stores, what
// it writes on the line, and what survives a stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/http_get.hpp"
#include "support/process.hpp"
#include "support/ups_rig.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kProbe20 = "FF 09 53 03 00 00 00 5F FE";
const std::string kProbe10 = "FF 05 01 06 FE";

// The open run's average input voltage, as "/metrics" shows it; NaN while
// it shows none.
double media_da_execucao_aberta() {
    const std::string amostra = "\nqelups_input_voltage_volts ";
    try {
        const qeltest::Resposta r = qeltest::http_get("/metrics");
        const auto p = r.body.find(amostra);
        if (r.status != 200 || p == std::string::npos) return NAN;
        return std::strtod(r.body.c_str() + p + amostra.size(), nullptr);
    } catch (const std::exception&) {
        return NAN;
    }
}

TEST(UpsLink, ProbesBothGenerationsInTurnWhileNothingAnswers) {
    qeltest::UpsRig rig;
    rig.start_simulator();
    rig.send("silencio on");
    ASSERT_TRUE(rig.wait_simulator_note("silencio on"));
    rig.start_server();
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.frames_written_by_server().size() >= 4; }, 15s));
    EXPECT_EQ(rig.stop_server(), 0);
    const auto frames = rig.frames_written_by_server();
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], i % 2 == 0 ? kProbe20 : kProbe10) << "frame " << i;
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM evento"), 0);
}

TEST(UpsLink, StopRecordsTheEndOfCommunicationAndFlushesTheOpenRun) {
    qeltest::UpsRig rig;
    rig.start_simulator({"--periodo", "0.1"});
    rig.start_server();
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    // Readings within the similarity band fold into the open run; its row
    // keeps the first reading's value until the run is closed.
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") == 1; }));
    rig.send("tensao-entrada 230");
    ASSERT_TRUE(rig.wait_simulator_note("tensao-entrada 230"));
    // Readings of 230 V have joined the run once its average moves.
    ASSERT_TRUE(qeltest::wait_for([] { return media_da_execucao_aberta() > 220.0; }, 10s))
        << media_da_execucao_aberta() << "\n" << rig.server_err();
    EXPECT_EQ(rig.scalar("SELECT tensao_entrada FROM evento WHERE tipo = 0"), 220.0);
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();

    EXPECT_EQ(rig.event_types(), (std::vector<int>{2, 3}));
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0"), 1);
    const double media = rig.scalar("SELECT tensao_entrada FROM evento WHERE tipo = 0");
    EXPECT_GT(media, 220.0) << "the averages of the open run reach the row at stop";
    EXPECT_LT(media, 230.0);
    EXPECT_EQ(rig.scalar("SELECT tensao_entrada_maxima FROM evento WHERE tipo = 0"), 230.0);
}

TEST(UpsLink, SilenceFlushesTheRunBeforeTheDeviceIsForgotten) {
    qeltest::UpsRig rig;
    rig.start_simulator({"--periodo", "0.1"});
    rig.start_server();
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") == 1; }));
    rig.send("tensao-entrada 224");
    ASSERT_TRUE(rig.wait_simulator_note("tensao-entrada 224"));
    ASSERT_TRUE(qeltest::wait_for([] { return media_da_execucao_aberta() > 220.0; }, 10s))
        << media_da_execucao_aberta() << "\n" << rig.server_err();
    rig.send("silencio 5");
    ASSERT_TRUE(rig.wait_event(1, 1, 15s)) << rig.server_err();
    // The run is written back just after the event row: wait for it rather
    // than race it.
    const std::string primeira = "SELECT tensao_entrada FROM evento WHERE tipo = 0 ORDER BY id LIMIT 1";
    EXPECT_TRUE(qeltest::wait_for([&] { return rig.scalar(primeira) > 220.0; }, 5s));
    const double media = rig.scalar(primeira);
    EXPECT_GT(media, 220.0);
    EXPECT_LT(media, 224.0);
    // Communication comes back with a new identification.
    ASSERT_TRUE(rig.wait_event(2, 2, 20s)) << rig.server_err();
    EXPECT_EQ(rig.stop_server(), 0);
    EXPECT_EQ(rig.event_types(), (std::vector<int>{2, 1, 2, 3}));
}

TEST(UpsLink, ARestartRecognisesTheSameUpsAndItsConfiguration) {
    qeltest::UpsRig rig;
    rig.start_simulator();
    for (int round = 0; round < 2; ++round) {
        rig.start_server();
        ASSERT_TRUE(rig.wait_event(2, round + 1)) << rig.server_err();
        EXPECT_EQ(rig.stop_server(), 0);
    }
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM equipamento"), 1);
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM configuracao_equipamento"), 1);
    EXPECT_EQ(rig.event_types(), (std::vector<int>{2, 3, 2, 3}));
}

} // namespace
