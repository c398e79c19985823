// Plays every scenario file of this directory with the UPS simulator against
// the real server and compares what the server stored and wrote with the
// .expected file beside it. QELUPS_UPDATE_EXPECTED=1 rewrites the expected
// files instead (review the diff and say why in the commit).
//
// A scenario file is a simulator script. Lines starting with "#> " give the
// simulator's command-line arguments ("--escala 0.5" plays it at twice the
// speed where the server's own timers allow). The simulator starts before
// the server, so a script begins with "aguardar-identificacao" rather than
// a guessed wait. Once the simulator reports that the script has finished,
// the test waits until the server has stored what the expected file lists
// (all of it but the "Comunicacao finalizada" its stop records), and then
// stops it; a script needs no wait after a step the server records. A wait
// at the end stays where the server must be given time to see something
// that changes nothing (noise, steady readings).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// The outcome of the expected file as it stands before the stop: without
// the end of communication that the stop records.
std::string antes_da_parada(const std::string& esperado) {
    const std::string fim = "  Comunicacao finalizada\n";
    const auto p = esperado.rfind(fim);
    if (p == std::string::npos) return esperado;
    return esperado.substr(0, p) + esperado.substr(p + fim.size());
}

// Waits until the outcome has stayed the same for 3 s (60 s at most): for a
// run that rewrites the expected file and so has none to wait for.
void assentar(const qeltest::UpsRig& rig) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string anterior = outcome(rig);
    auto desde = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < limite &&
           std::chrono::steady_clock::now() - desde < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string agora = outcome(rig);
        if (agora != anterior) {
            anterior = agora;
            desde = std::chrono::steady_clock::now();
        }
    }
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
    const char* update = std::getenv("QELUPS_UPDATE_EXPECTED");
    const bool reescrever = update && *update == '1';
    if (reescrever || !qeltest::file_exists(base + ".expected")) {
        assentar(rig);
    } else {
        // Not met in time: the comparison below says what differs.
        const std::string antes = antes_da_parada(qeltest::read_file(base + ".expected"));
        qeltest::wait_for([&] { return outcome(rig) == antes; }, std::chrono::seconds(30));
    }
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();
    rig.stop_simulator();

    const std::string got = outcome(rig);
    if (reescrever) {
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
