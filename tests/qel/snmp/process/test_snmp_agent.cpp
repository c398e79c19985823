// The real server's SNMP agent against net-snmp's tools (snmpget, snmpwalk,
// snmptrapd), with the UPS simulator as the device, in the test's own
// network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ups_rig.hpp"
#include "torvi/snmp/data.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::Process;

// Every request built by snmp_argv goes to this address; AnswersOverIPv6Too reaches the same port
// through udp6:[::1].
const std::string agent = "127.0.0.1:11161";
// Prefix of the UPS-MIB subtree, with the leading dot that -On prints and a trailing dot so cases
// append the rest: ups + "2.1.0" gives .1.3.6.1.2.1.33.1.2.1.0.
const std::string ups = ".1.3.6.1.2.1.33.1.";

// Exit status and captured streams of one tool run; status stays -1 when the process did not
// finish within the wait.
struct Saida {
    int status = -1;
    std::string out;
    std::string err;
};

// Splits on newlines and drops empty lines, so a trailing newline adds no entry; both tool output
// and the trap log are read through it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The server and simulator, plus net-snmp's tools configured from a
// directory of the test (no MIB loading, no persistent files elsewhere).
class SnmpRig : public qeltest::UpsRig {
public:
    // An empty mibs list keeps the tools from loading MIB files, so with -On every name stays
    // numeric; disableAuthorization lets snmptrapd log traps of any community.
    SnmpRig() {
        qeltest::write_file(dir() + "/snmp.conf", "mibs :\n");
        qeltest::write_file(dir() + "/snmptrapd.conf", "disableAuthorization yes\n");
    }

    // Blocks for up to 60 s on one process, so calls through here run one tool after another.
    Saida tool(std::vector<std::string> argv) {
        Process p(argv, env(), dir());
        auto status = p.wait(60s);
        return {status ? *status : -1, p.out(), p.err()};
    }

    // The community defaults to public, the one the suite's agent answers;
    // WrongCommunityGetsNoAnswer passes another.
    Saida snmp(const std::string& command, const std::string& version, const std::vector<std::string>& names,
               const std::string& community = "public") {
        return tool(snmp_argv(command, version, names, community));
    }

    // The same request in each version at once, for requests that must go
    // unanswered: the tools' time-outs run side by side.
    std::vector<Saida> snmp_sem_resposta(const std::string& command, const std::vector<std::string>& versions,
                                         const std::vector<std::string>& names, const std::string& community) {
        // All processes start before any wait, so two versions cost about one tool's time-out (-t
        // 2 with one retry, about 4 s) rather than two.
        std::vector<std::unique_ptr<Process>> ps;
        for (const auto& v : versions)
            ps.push_back(std::make_unique<Process>(snmp_argv(command, v, names, community), env(), dir()));
        // Results keep the order of versions, so callers index them alongside that vector.
        std::vector<Saida> out;
        for (auto& p : ps) {
            auto status = p->wait(60s);
            out.push_back({status ? *status : -1, p->out(), p->err()});
        }
        return out;
    }

    // -f keeps snmptrapd in the foreground so Process owns it, -On logs numeric names, -C skips
    // the default config files while -c reads the rig's, and -Lf writes to traps.log; it listens
    // on port 1162, the one the trap test registers as a recipient.
    void start_trapd() {
        trapd_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-On", "-C", "-c", dir() + "/snmptrapd.conf", "-Lf",
                                     trap_log(), "127.0.0.1:1162"},
            env(), dir());
        // The log file appears once snmptrapd is up, so waiting for it keeps traps sent soon after
        // from being lost; on failure the daemon's stderr is shown.
        ASSERT_TRUE(qeltest::wait_for([&] { return qeltest::file_exists(trap_log()); }, 20s)) << trapd_->err();
    }

    std::string trap_log() const { return dir() + "/traps.log"; }
    // Empty until the daemon creates the log, so a poll before that finds no records.
    std::string traps() const { return qeltest::file_exists(trap_log()) ? qeltest::read_file(trap_log()) : ""; }

    // Traps logged so far, each as its lines joined by "\n".
    std::vector<std::string> trap_records() const {
        std::vector<std::string> records;
        // A record begins at a line with "TRAP, SNMP v1" and takes each following tab-indented
        // line; lines before the first header, or not indented, are dropped.
        for (const auto& line : lines(traps())) {
            if (line.find("TRAP, SNMP v1") != std::string::npos)
                records.push_back(line);
            else if (!records.empty() && line[0] == '\t')
                records.back() += "\n" + line;
        }
        return records;
    }

    // Matches the enterprise line snmptrapd prints for v1 traps, so the enterprise must be passed
    // with its leading dot, e.g. ".1.3.6.1.2.1.33.2.1".
    std::vector<std::string> traps_of(const std::string& enterprise) const {
        std::vector<std::string> out;
        for (const auto& r : trap_records())
            if (r.find("\t" + enterprise + " Enterprise Specific Trap") != std::string::npos) out.push_back(r);
        return out;
    }

    ~SnmpRig() { trapd_.reset(); }

private:
    static std::vector<std::string> snmp_argv(const std::string& command, const std::string& version,
                                              const std::vector<std::string>& names, const std::string& community) {
        // -On numeric output, -t 2 -r 1 a two-second time-out with one retry; the names go after
        // the agent address.
        std::vector<std::string> argv = {"/usr/bin/" + command, "-On", "-v", version, "-c", community, "-t", "2", "-r", "1", agent};
        argv.insert(argv.end(), names.begin(), names.end());
        return argv;
    }
    std::map<std::string, std::string> env() const {
        // SNMPCONFPATH points the tools at the rig's snmp.conf; the persistent directory and HOME
        // keep net-snmp from writing files outside the test directory.
        return {{"SNMPCONFPATH", dir()}, {"SNMP_PERSISTENT_DIR", dir() + "/snmp-persist"}, {"HOME", dir()}};
    }
    std::unique_ptr<Process> trapd_;
};

class SnmpAgent : public ::testing::Test {
protected:
    // One rig for the whole suite: the simulator and server start once and every test below
    // queries the same running agent, so a test that changed the device's state would affect the
    // others.
    static void SetUpTestSuite() {
        rig = new SnmpRig;
        rig->start_simulator();
        rig->start_server();
        // Device values are only meaningful after wait_device succeeds; until then the tests below
        // would see other answers.
        ASSERT_TRUE(rig->wait_device()) << rig->server_err();
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    static SnmpRig* rig;
};
SnmpRig* SnmpAgent::rig = nullptr;

TEST_F(SnmpAgent, GetOfTheValuesManagersPollInBothVersions) {
    struct Case {
        std::string name;
        std::string line;
    } cases[] = {
        {".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.5.0 = STRING: \"NobreakQEL\""},
        {ups + "1.2.0", ups + "1.2.0 = STRING: \"Nobreak QEL Home 600VA Bivolt\""},
        {ups + "2.1.0", ups + "2.1.0 = INTEGER: 2"},
        {ups + "3.3.1.3.1", ups + "3.3.1.3.1 = INTEGER: 220"},
        {ups + "4.4.1.5.1", ups + "4.4.1.5.1 = INTEGER: 30"},
    };
    // Both versions must print the same line for each of these names, all of which exist.
    for (const char* version : {"1", "2c"}) {
        for (const auto& c : cases) {
            auto s = rig->snmp("snmpget", version, {c.name});
            EXPECT_EQ(s.status, 0) << version << " " << c.name << ": " << s.err;
            // The expected text is exactly snmpget's -On output, trailing newline included.
            EXPECT_EQ(s.out, c.line + "\n") << version << " " << c.name << ": " << s.err;
        }
    }
}

// The agent listens on both families: the same GET over IPv6 is answered.
TEST_F(SnmpAgent, AnswersOverIPv6Too) {
    const auto v4 = rig->snmp("snmpget", "2c", {".1.3.6.1.2.1.1.5.0"});
    // The same name over IPv6 on port 11161; the output must match the IPv4 answer exactly, so
    // both families serve the same values.
    const auto v6 = rig->tool({"/usr/bin/snmpget", "-On", "-v", "2c", "-c", "public", "-t", "2", "-r", "1",
                               "udp6:[::1]:11161", ".1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(v4.status, 0) << v4.err;
    ASSERT_EQ(v6.status, 0) << v6.err << rig->server_err();
    EXPECT_NE(v6.out.find(".1.3.6.1.2.1.1.5.0 = STRING:"), std::string::npos) << v6.out;
    EXPECT_EQ(v6.out, v4.out);
}

TEST_F(SnmpAgent, SeveralBindingsInOneGet) {
    const std::vector<std::string> names = {".1.3.6.1.2.1.1.5.0", ups + "1.2.0", ups + "2.1.0", ups + "3.3.1.3.1",
                                            ups + "4.4.1.5.1", ups + "9.7.0"};
    auto v2 = rig->snmp("snmpget", "2c", names);
    ASSERT_EQ(v2.status, 0) << v2.err;
    const auto got = lines(v2.out);
    ASSERT_EQ(got.size(), names.size()) << v2.out;
    // rfind(x, 0) == 0 is a prefix test: each line must begin with its requested name, so bindings
    // come back in request order.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i].rfind(names[i] + " = ", 0), 0u) << got[i];
    EXPECT_EQ(got.back(), ups + "9.7.0 = INTEGER: 6");

    // Version 2c: a missing name gets its own exception, the rest answer.
    auto missing = rig->snmp("snmpget", "2c", {".1.3.6.1.2.1.1.5.0", ups + "2", ups + "2.3.0"});
    // In 2c the group node ups + "2" becomes an exception for that binding alone while its
    // neighbours still return values, and the request succeeds.
    EXPECT_EQ(lines(missing.out),
              (std::vector<std::string>{".1.3.6.1.2.1.1.5.0 = STRING: \"NobreakQEL\"",
                                        ups + "2 = No Such Object available on this agent at this OID",
                                        ups + "2.3.0 = INTEGER: 6"}));
    // Version 1: the error names the second binding.
    auto v1 = rig->snmp("snmpget", "1", {".1.3.6.1.2.1.1.5.0", ups + "2", ups + "2.3.0"});
    // In version 1 the same request fails as a whole: snmpget exits non-zero and names the
    // offending binding on stderr.
    EXPECT_NE(v1.status, 0);
    EXPECT_NE(v1.err.find("There is no such variable name in this MIB."), std::string::npos) << v1.err;
    EXPECT_NE(v1.err.find("Failed object: " + ups + "2"), std::string::npos) << v1.err;
}

TEST_F(SnmpAgent, WrongCommunityGetsNoAnswer) {
    const std::vector<std::string> versions = {"1", "2c"};
    // Both versions run at once, and each must time out with no output: a wrong community gets no
    // reply at all, not an error reply.
    const auto saidas = rig->snmp_sem_resposta("snmpget", versions, {".1.3.6.1.2.1.1.5.0"}, "privado");
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const Saida& s = saidas[i];
        const std::string& version = versions[i];
        EXPECT_NE(s.status, 0) << version;
        EXPECT_EQ(s.out, "") << version;
        EXPECT_NE(s.err.find("Timeout: No Response from 127.0.0.1:11161"), std::string::npos) << version << s.err;
    }
}

TEST_F(SnmpAgent, WalksCompleteInOidOrder) {
    struct Case {
        const char* version;
        std::string root;
    } cases[] = {{"2c", ".1.3.6.1.2.1.33"}, {"1", ".1.3.6.1.2.1.33"}, {"2c", ".1.3.6.1.2.1"}, {"1", ".1.3.6.1.2.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.root);
        auto s = rig->snmp("snmpwalk", c.version, {c.root});
        EXPECT_EQ(s.status, 0) << s.err;
        // snmpwalk reports "OID not increasing" when the agent returns a name not above the last
        // one; the explicit compare below checks the same on every pair.
        EXPECT_EQ(s.err.find("OID not increasing"), std::string::npos) << s.err;
        // The end of the walk: version 1 prints "End of MIB", version 2c the
        // last name again with "No more variables left in this MIB View".
        std::vector<std::string> walked;
        // Drops the terminator lines so walked holds only bindings.
        for (const auto& line : lines(s.out))
            if (line != "End of MIB" && line.find("No more variables left") == std::string::npos)
                walked.push_back(line);
        std::vector<Torvi::SNMP::OID::Arcs> names;
        for (const auto& line : walked) {
            // Every binding must lie under the walk root; the "." suffix keeps a sibling such as
            // .1.3.6.1.2.1.330 from matching.
            ASSERT_EQ(line.rfind(c.root + ".", 0), 0u) << line;
            // substr(1, ...) drops the leading dot and stops before the first space, leaving the
            // dotted name for text_to_arcs.
            names.push_back(Torvi::SNMP::OID::text_to_arcs(line.substr(1, line.find(' ') - 1)));
        }
        // A negative compare on each neighbouring pair means strictly increasing arcs, which also
        // rules out duplicates.
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_LT(Torvi::SNMP::compare(names[i - 1], names[i]), 0) << walked[i];
        const auto has = [&](const std::string& line) {
            return std::find(walked.begin(), walked.end(), line) != walked.end();
        };
        EXPECT_TRUE(has(ups + "1.1.0 = STRING: \"Corvanta\""));
        EXPECT_TRUE(has(ups + "3.3.1.3.1 = INTEGER: 220"));
        EXPECT_TRUE(has(ups + "4.4.1.5.1 = INTEGER: 30"));
        EXPECT_TRUE(has(ups + "6.1.0 = INTEGER: 0"));
        // 9.10.0 ends both walks, so in the wider walk the system group comes before the whole
        // UPS-MIB.
        EXPECT_EQ(walked.back(), ups + "9.10.0 = INTEGER: 140");
        // The UPS-MIB has 71 entries without alarms; the system group 7.
        EXPECT_EQ(walked.size(), c.root == ".1.3.6.1.2.1" ? 78u : 71u);
    }
}

// Mains failure and return, then low battery, as snmptrapd logs them.
TEST(SnmpTraps, MainsFailureAndLowBatteryReachSnmptrapd) {
    ::setenv("QELUPS_TEST_SNMP_TRAP_INTERVAL_MS", "1500", 1);
    // The trap test builds its own rig rather than using the suite's, since it drives the device
    // through mains failure and low battery.
    SnmpRig rig;
    // snmptrapd is started and confirmed logging before the server runs.
    rig.start_trapd();
    rig.start_simulator();
    // The interval variable is set only around start_server, so of the rig's starts only the
    // server's sees the 1500 ms value.
    rig.start_server();
    ::unsetenv("QELUPS_TEST_SNMP_TRAP_INTERVAL_MS");
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();
    rig.sql("INSERT INTO destinatario_notificacao (endereco) VALUES ('127.0.0.1:1162')");
    // Both recipients go into the server's table; only the address form is a trap receiver, and
    // the e-mail entry must not stop delivery to it.
    rig.sql("INSERT INTO destinatario_notificacao (endereco) VALUES ('operador@example.com')");

    rig.send("rede falha");
    // Two on-battery traps are awaited: the first on the change, the second from the repetition at
    // the 1500 ms interval.
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.traps_of(".1.3.6.1.2.1.33.2.1").size() >= 2; }, 30s))
        << rig.traps() << rig.server_err();
    const auto on_battery = rig.traps_of(".1.3.6.1.2.1.33.2.1");
    for (const auto& trap : on_battery) {
        EXPECT_NE(trap.find("community public"), std::string::npos) << trap;
        EXPECT_NE(trap.find(ups + "2.3.0 = INTEGER: "), std::string::npos) << trap;
        EXPECT_NE(trap.find(ups + "2.2.0 = INTEGER: "), std::string::npos) << trap;
        EXPECT_NE(trap.find(ups + "9.7.0 = INTEGER: 6"), std::string::npos) << trap;
    }
    // Only the first on-battery trap has its 2.3.0 value pinned; the loop above checks just the
    // presence of that binding in each.
    EXPECT_NE(on_battery[0].find(ups + "2.3.0 = INTEGER: 6"), std::string::npos) << on_battery[0];
    // The input-bad alarm came with it.
    ASSERT_EQ(rig.traps_of(".1.3.6.1.2.1.33.2.3").size(), 1u) << rig.traps();
    EXPECT_NE(rig.traps_of(".1.3.6.1.2.1.33.2.3")[0].find("= OID: .1.3.6.1.2.1.33.1.6.3.6"), std::string::npos);

    rig.send("rede ok");
    // With the mains back, two alarm-removed traps come: first for the ...6.3.2 alarm, then for
    // ...6.3.6.
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.traps_of(".1.3.6.1.2.1.33.2.4").size() >= 2; }, 30s))
        << rig.traps();
    const auto removed = rig.traps_of(".1.3.6.1.2.1.33.2.4");
    EXPECT_NE(removed[0].find("= OID: .1.3.6.1.2.1.33.1.6.3.2"), std::string::npos) << removed[0];
    EXPECT_NE(removed[1].find("= OID: .1.3.6.1.2.1.33.1.6.3.6"), std::string::npos) << removed[1];

    rig.send("bateria baixa");
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.traps_of(".1.3.6.1.2.1.33.2.3").size() >= 2; }, 30s))
        << rig.traps();
    // The low-battery alarm is the second alarm trap, index 1, after the input-bad one.
    EXPECT_NE(rig.traps_of(".1.3.6.1.2.1.33.2.3")[1].find("= OID: .1.3.6.1.2.1.33.1.6.3.3"), std::string::npos)
        << rig.traps();
    // The repetition stopped with the mains' return.
    const std::size_t repeated = rig.traps_of(".1.3.6.1.2.1.33.2.1").size();
    // 3500 ms spans more than two 1500 ms intervals, so a repetition still running would add an
    // on-battery trap.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(rig.traps_of(".1.3.6.1.2.1.33.2.1").size(), repeated) << rig.traps();
    // The server must exit with status 0 when stopped.
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();
}

} // namespace
