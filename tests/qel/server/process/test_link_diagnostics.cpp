// The server explains its UPS link where the operator looks: what is wrong
// with the port (once per change of cause) on standard error, in the log
// table, on /status and the home page, and in the banner of every page;
// every UPS event as one line with its time; the frame trace when asked;
// dropped frames counted on the status page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "qel/http/process/chart_support.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::http_get;
using qeltest::wait_for;
using qeltest::WebRig;

std::size_t ocorrencias(const std::string& texto, const std::string& trecho) {
    std::size_t n = 0;
    for (auto pos = texto.find(trecho); pos != std::string::npos; pos = texto.find(trecho, pos + 1)) ++n;
    return n;
}

// The ISO-8859-1 bytes of a UTF-8 text of Latin letters (as the pages and
// the log table hold them).
std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC3 && i + 1 < utf8.size()) {
            out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct PortaErrada {
    const char* name;
    // The "com.porta" to use, given the rig's directory.
    std::function<std::string(const std::string& dir)> porta;
    std::string trecho; // of the diagnostic, UTF-8
    std::string ascii;  // a part of it without accents, for SQL's LIKE
};

class WrongPort : public ::testing::TestWithParam<PortaErrada> {};

// Reopen periods shortened to 250 ms (the system's are 5 s).
const std::map<std::string, std::string> kReabrirDepressa = {{"QELUPS_TESTE_REABRIR_MS", "250"}};

// Several reopen periods of the same fault: one line, one log row; the status
// page, the home page and the banner of another page give the reason.
TEST_P(WrongPort, IsSaidOnceOnStderrInTheLogAndOnThePages) {
    WebRig rig;
    const std::string porta = GetParam().porta(rig.dir());
    rig.set_port(porta);
    rig.start_server("", kReabrirDepressa);
    ASSERT_TRUE(qeltest::wait_http()) << rig.server_err();
    const std::string& trecho = GetParam().trecho;
    ASSERT_TRUE(wait_for([&] { return rig.server_err().find(trecho) != std::string::npos; }, 10s)) << rig.server_err();
    // Six more attempts, or fewer on a busy machine: never a second line.
    std::this_thread::sleep_for(1500ms);
    const std::string err = rig.server_err();
    EXPECT_EQ(ocorrencias(err, trecho), 1u) << err;
    EXPECT_NE(err.find(porta), std::string::npos) << err;
    // With its time: "dd/mm/aaaa hh:mm:ss Porta serial do nobreak ...".
    EXPECT_TRUE(std::regex_search(err, std::regex(R"((^|\n)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Porta serial do nobreak )")))
        << err;
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE '%" + GetParam().ascii + "%'"), 1);
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE '%" + porta + "%'"), 1);

    const auto status = http_get("/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("Equipamento est\xe1 desconectado !"), std::string::npos);
    EXPECT_NE(status.body.find("id=\"diagnostico_porta\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find(latin1(trecho)), std::string::npos) << status.body;
    const auto home = http_get("/");
    EXPECT_NE(home.body.find("id=\"estado_atual\""), std::string::npos) << home.body;
    EXPECT_NE(home.body.find(latin1(trecho)), std::string::npos) << home.body;
    const auto log = http_get("/log");
    EXPECT_NE(log.body.find("class=\"faixa alarme\""), std::string::npos) << log.body;
    EXPECT_NE(log.body.find("Sem comunica\xe7\xe3o com o nobreak"), std::string::npos) << log.body;
    EXPECT_EQ(rig.stop_server(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WrongPort,
    ::testing::Values(PortaErrada{"missing", [](const std::string& d) { return d + "/ttyNADA"; }, "não existe",
                                  " existe: confira o cabo"},
                      PortaErrada{"regular_file",
                                  [](const std::string& d) {
                                      std::ofstream(d + "/arquivo") << "x\n";
                                      return d + "/arquivo";
                                  },
                                  "não é um dispositivo de caracteres", "um dispositivo de caracteres"},
                      PortaErrada{"not_a_terminal", [](const std::string&) { return std::string("/dev/null"); },
                                  "não é uma porta serial", "uma porta serial"}),
    [](const auto& info) { return std::string(info.param.name); });

// Root opens any device, so the server runs here as an unprivileged user
// (nobody, without supplementary groups, through setpriv) on a device node
// of the dialout group that only root and that group may open: the
// diagnostic names the group to join.
TEST(LinkDiagnostics, PortWithoutPermissionNamesTheGroupToJoin) {
    qeltest::TempDir dir;
    const std::string data = dir.file("data");
    std::filesystem::create_directories(data);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    const std::string no = dir.file("ttyS9");
    ASSERT_EQ(::mknod(no.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0) << std::strerror(errno);
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(no.c_str(), 0, dialout->gr_gid), 0);
    qeltest::write_file(data + "/qelupsserver.cfg", "[com]\nporta = " + no + "\n");
    ASSERT_EQ(::chown((data + "/qelupsserver.cfg").c_str(), 65534, 65534), 0);
    // The server starts only where it finds its pages; this one serves none
    // (and the user nobody may not read the source tree).
    std::filesystem::create_directories(dir.path() + "/web/views");

    qeltest::Process server({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QELUPSSERVER_BIN},
                            {{"QELUPS_DATA_DIR", data}}, dir.path());
    ASSERT_TRUE(wait_for([&] { return server.err().find("grupo dialout") != std::string::npos || !server.running(); },
                         15s));
    const std::string err = server.err();
    EXPECT_NE(err.find("Porta serial do nobreak " + no + " sem permissão de acesso"), std::string::npos) << err;
    EXPECT_NE(err.find("usermod -a -G dialout"), std::string::npos) << err;
    ASSERT_TRUE(qeltest::wait_signal_handler(server.pid(), SIGTERM));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(30s), 0) << server.err();
}

// A port that opens but where nothing answers, then the UPS wakes up: each
// change said once, and the events of the UPS each one line with its time.
TEST(LinkDiagnostics, SilenceThenAnswerThenEventsEachOneLineWithItsTime) {
    WebRig rig;
    rig.start_simulator();
    rig.send("silencio on");
    ASSERT_TRUE(rig.wait_simulator_note("silencio on"));
    rig.start_server();
    const std::string mudo = "nenhum nobreak responde";
    ASSERT_TRUE(wait_for([&] { return rig.server_err().find(mudo) != std::string::npos; }, 20s)) << rig.server_err();
    const auto status = http_get("/status");
    EXPECT_NE(status.body.find(latin1(mudo)), std::string::npos) << status.body;

    rig.send("silencio off");
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();
    rig.send("rede falha");
    ASSERT_TRUE(rig.wait_event(6)) << rig.server_err();
    const auto falha = http_get("/status");
    EXPECT_NE(falha.body.find("class=\"faixa alarme\""), std::string::npos) << falha.body;
    EXPECT_NE(falha.body.find("Falha na rede: nobreak em bateria"), std::string::npos) << falha.body;
    const auto home = http_get("/");
    EXPECT_NE(home.body.find("Falha na rede: nobreak em bateria"), std::string::npos) << home.body;
    rig.send("bateria baixa");
    ASSERT_TRUE(rig.wait_event(8)) << rig.server_err();
    rig.send("rede ok");
    ASSERT_TRUE(rig.wait_event(5)) << rig.server_err();
    EXPECT_TRUE(wait_for([&] { return http_get("/").body.find("Bateria baixa</li>") != std::string::npos; }, 5s));
    EXPECT_EQ(rig.stop_server(), 0);

    const std::string err = rig.server_err();
    EXPECT_EQ(ocorrencias(err, mudo), 1u) << err;
    EXPECT_EQ(ocorrencias(err, "Nobreak respondendo na porta serial " + rig.link()), 1u) << err;
    const std::string hora = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )";
    for (const char* evento : {"Comunicacao iniciada", "Falha na rede", "Bateria baixa", "Rede OK",
                               "Comunicacao finalizada"})
        EXPECT_TRUE(std::regex_search(err, std::regex("(^|\n)" + hora + "Nobreak: " + evento + "\n"))) << evento << "\n"
                                                                                                     << err;
    EXPECT_EQ(err.find("=> FF"), std::string::npos) << "no frame trace unless asked";
}

// QELUPS_TRACE=1: every frame in both directions on standard error, a
// damaged one with why it was dropped; the status page counts it.
TEST(LinkDiagnostics, FrameTraceAndDroppedFrameCounters) {
    WebRig rig;
    rig.start_simulator();
    rig.start_server("", {{"QELUPS_TRACE", "1"}});
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();
    rig.send("quadro-danificado");
    ASSERT_TRUE(rig.wait_simulator_note("quadro-danificado"));
    ASSERT_TRUE(wait_for([&] { return rig.server_err().find("quadro rejeitado: checksum") != std::string::npos; }, 10s))
        << rig.server_err();
    const std::string err = rig.server_err();
    EXPECT_TRUE(std::regex_search(err, std::regex(" " + rig.link() + " => FF 09 53 03 00 00 00 5F FE\n"))) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(" " + rig.link() + " <= FF [0-9A-F]{2} 53( [0-9A-F]{2})+ FE\n"))) << err;
    const auto status = http_get("/status");
    EXPECT_TRUE(std::regex_search(status.body, std::regex("checksum</td><td>1</td>"))) << status.body;
    EXPECT_TRUE(std::regex_search(status.body, std::regex("total</strong></td><td>[1-9]"))) << status.body;
    EXPECT_EQ(rig.stop_server(), 0);
}

} // namespace
