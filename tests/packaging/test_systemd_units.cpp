// The systemd units of both programs, checked offline by systemd's own
// tools in a scratch root (no service is ever enabled or started here): they
// verify without a warning, the server's sandbox keeps its exposure low, and
// the settings each program depends on are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string units_dir = QELUPS_SOURCE_DIR "/packaging/systemd";

std::string find_systemd_analyze() {
    for (const char* p : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
        if (fs::exists(p)) return p;
    return {};
}

std::string system_units_dir() {
    for (const char* p : {"/usr/lib/systemd/system", "/lib/systemd/system"})
        if (fs::exists(fs::path(p) / "multi-user.target")) return p;
    return {};
}

struct Saida {
    int status = -1;
    std::string texto;  // standard output and error together
};

Saida run(const std::vector<std::string>& argv) {
    qeltest::Process p(argv, {{"SYSTEMD_COLORS", "0"}, {"SYSTEMD_PAGER", "cat"}});
    Saida s;
    s.status = p.wait(60s).value_or(-1);
    s.texto = p.out() + p.err();
    return s;
}

// A root with the system's own units (the targets ours refer to), the
// programs where the packages put them, and the units under test.
class Units : public ::testing::Test {
protected:
    void SetUp() override {
        analyze = find_systemd_analyze();
        const std::string system = system_units_dir();
        if (analyze.empty() || system.empty())
            GTEST_SKIP() << "systemd-analyze ou as unidades do systemd ausentes: instale o pacote systemd";
        fs::create_directories(root() / "usr/lib/systemd");
        fs::copy(system, root() / "usr/lib/systemd/system",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(root() / "usr/sbin");
        for (const char* program : {"qelupsserver", "qelupsclient"}) {
            fs::copy_file("/bin/true", root() / "usr/sbin" / program);
            instalar(units_dir + "/" + program + ".service");
        }
    }

    fs::path root() const { return dir.path(); }

    void instalar(const fs::path& unit) {
        fs::copy_file(unit, root() / "usr/lib/systemd/system" / unit.filename(),
                      fs::copy_options::overwrite_existing);
    }

    Saida verify(const std::string& unit) {
        return run({analyze, "verify", "--root=" + root().string(), unit});
    }

    qeltest::TempDir dir;
    std::string analyze;
};

TEST_F(Units, BothVerifyWithoutAWarning) {
    for (const char* unit : {"qelupsserver.service", "qelupsclient.service"}) {
        const Saida s = verify(unit);
        EXPECT_EQ(s.status, 0) << unit << ": " << s.texto;
        EXPECT_EQ(s.texto, "") << unit;
    }
}

// The check above can fail: a misspelt setting and a program that is not
// there are both reported.
TEST_F(Units, AFaultyUnitIsReported) {
    qeltest::TempDir scratch;
    const std::string unit = scratch.file("qelupsserver.service");
    std::string text = qeltest::read_file(units_dir + "/qelupsserver.service");
    text.replace(text.find("Restart=on-failure"), 18, "Restrat=on-failure");
    qeltest::write_file(unit, text);
    instalar(unit);
    Saida s = verify("qelupsserver.service");
    EXPECT_NE(s.texto.find("Restrat"), std::string::npos) << s.texto;

    fs::remove(root() / "usr/sbin/qelupsclient");
    s = verify("qelupsclient.service");
    EXPECT_NE(s.status, 0);
    EXPECT_NE(s.texto.find("/usr/sbin/qelupsclient"), std::string::npos) << s.texto;
}

// systemd's own rating of the sandbox (0 best, 10 worst): the server gives
// up nearly everything; the agent, which halts the computer and runs any
// script as root, cannot.
TEST_F(Units, TheServerSandboxRatesLowExposure) {
    const Saida s = run({analyze, "security", "--offline=true", "--threshold=30",
                         "--root=" + root().string(), "qelupsserver.service"});
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_NE(s.texto.find("Overall exposure level for qelupsserver.service"), std::string::npos) << s.texto;
}

// Settings the programs rely on, read from the unit files.
std::vector<std::string> values(const std::string& unit, const std::string& key) {
    std::istringstream in(qeltest::read_file(units_dir + "/" + unit));
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
    return found;
}

TEST(UnitSettings, WhatEachProgramNeeds) {
    struct Caso {
        const char* unit;
        const char* key;
        std::vector<std::string> expected;
    };
    const Caso casos[] = {
        // Foreground: no -d, so no fork and no pid file; systemd watches the process.
        {"qelupsserver.service", "ExecStart", {"/usr/sbin/qelupsserver"}},
        {"qelupsserver.service", "Type", {"simple"}},
        {"qelupsserver.service", "Restart", {"on-failure"}},
        {"qelupsserver.service", "User", {"qelups"}},
        {"qelupsserver.service", "SupplementaryGroups", {"dialout"}},
        {"qelupsserver.service", "StateDirectory", {"qelups"}},
        {"qelupsserver.service", "Environment", {"QELUPS_DATA_DIR=/var/lib/qelups"}},
        // The web files of the package.
        {"qelupsserver.service", "WorkingDirectory", {"/usr/share/qelups"}},
        {"qelupsserver.service", "CapabilityBoundingSet", {"CAP_SYS_NICE"}},
        {"qelupsserver.service", "DeviceAllow", {"char-ttyS rw", "char-ttyACM rw", "char-ttyUSB rw"}},
        {"qelupsserver.service", "WantedBy", {"multi-user.target"}},
        {"qelupsclient.service", "ExecStart", {"/usr/sbin/qelupsclient"}},
        {"qelupsclient.service", "Type", {"simple"}},
        {"qelupsclient.service", "Restart", {"on-failure"}},
        // Root: it halts the computer and runs the administrator's script.
        {"qelupsclient.service", "User", {}},
        {"qelupsclient.service", "CapabilityBoundingSet", {}},
        {"qelupsclient.service", "NoNewPrivileges", {}},
        {"qelupsclient.service", "ProtectSystem", {}},
        {"qelupsclient.service", "StateDirectory", {"qelupsclient"}},
        {"qelupsclient.service", "Environment", {"QELUPS_DATA_DIR=/var/lib/qelupsclient"}},
        {"qelupsclient.service", "WantedBy", {"multi-user.target"}},
    };
    for (const Caso& c : casos) EXPECT_EQ(values(c.unit, c.key), c.expected) << c.unit << " " << c.key;
}

} // namespace
