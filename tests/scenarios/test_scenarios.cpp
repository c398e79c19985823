// Plays every scenario file of this directory with the UPS simulator against
// the real server and compares what the server stored and wrote with the
// .expected file beside it. QELUPS_UPDATE_EXPECTED=1 rewrites the expected
// files instead (review the diff and say why in the commit).
//
// A scenario file is a simulator script. Lines starting with "#> " give the
// simulator's command-line arguments ("--escala 0.5" plays it at twice the
// speed where the server's own timers allow). The simulator starts before
// the server, so a script begins with "aguardar-identificacao" rather than
// a guessed wait. It should end by waiting long enough for the server to see
// its last step; the server is stopped once the simulator reports that the
// script has finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qel/ups/types.hpp"
#include "support/process.hpp"
#include "support/ups_rig.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> scenario_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(QELUPS_SOURCE_DIR "/tests/scenarios"))
        if (entry.path().extension() == ".scn") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> simulator_args(const std::string& script) {
    std::vector<std::string> args;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#> ", 0) != 0) continue;
        std::istringstream words(line.substr(3));
        std::string w;
        while (words >> w) args.push_back(w);
    }
    return args;
}

// What the server did, in a form that does not depend on timing.
std::string outcome(const qeltest::UpsRig& rig) {
    std::ostringstream out;
    out << "equipamentos: " << rig.count("SELECT COUNT(*) FROM equipamento") << "\n";
    out << "configuracoes: " << rig.count("SELECT COUNT(*) FROM configuracao_equipamento") << "\n";
    out << "linhas de dados: " << rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") << "\n";
    out << "eventos:\n";
    for (int tipo : rig.event_types())
        out << "  " << QEL::UPS::Types::tipo_evento_text(static_cast<QEL::UPS::Types::TipoEvento>(tipo)) << "\n";
    // The distinct frames the server wrote, in the order first seen.
    std::vector<std::string> seen;
    for (const auto& f : rig.frames_written_by_server())
        if (std::find(seen.begin(), seen.end(), f) == seen.end()) seen.push_back(f);
    out << "quadros enviados pelo servidor:\n";
    for (const auto& f : seen) out << "  " << f << "\n";
    return out.str();
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, MatchesItsExpectedOutcome) {
    const std::string base = std::string(QELUPS_SOURCE_DIR "/tests/scenarios/") + GetParam();
    const std::string script = qeltest::read_file(base + ".scn");
    qeltest::UpsRig rig;
    auto args = simulator_args(script);
    args.push_back("--script");
    args.push_back(base + ".scn");
    rig.start_simulator(args);
    rig.start_server();
    ASSERT_TRUE(rig.wait_simulator_note("script finished", std::chrono::seconds(120)))
        << rig.simulator_err() << rig.server_err();
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();
    rig.stop_simulator();

    const std::string got = outcome(rig);
    const char* update = std::getenv("QELUPS_UPDATE_EXPECTED");
    if (update && *update == '1') {
        qeltest::write_file(base + ".expected", got);
        GTEST_SKIP() << "rewrote " << base << ".expected";
    }
    ASSERT_TRUE(qeltest::file_exists(base + ".expected")) << "no expected file; got:\n" << got;
    EXPECT_EQ(got, qeltest::read_file(base + ".expected")) << "server log:\n" << rig.server_err();
}

INSTANTIATE_TEST_SUITE_P(Files, Scenario, ::testing::ValuesIn(scenario_names()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
