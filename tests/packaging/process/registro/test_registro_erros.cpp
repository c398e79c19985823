// Where the programs' diagnostics go and how their error files rotate: under
// systemd (standard error is the journal, named by JOURNAL_STREAM) the error
// file gets a copy of every line; as a daemon every line reaches the error
// file and the system log through the copier; and the logrotate rules of
// the packages rotate a file the daemon keeps writing to, without losing or
// mangling its next lines.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/aviso_update.hpp"
#include "support/agente.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/texto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qeltest::read_file;

class Registro : public ::testing::Test {
protected:
    // The web pages in the working directory, without which the server
    // refuses to start.
    Registro() { fs::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir.path() + "/web"); }

    static void SetUpTestSuite() { qeltest::become_subreaper(); }

    std::map<std::string, std::string> env() const {
        return {{"QELUPS_DATA_DIR", data}, {"QELUPS_WORK_DIR", dir.path()}, {"JOURNAL_STREAM", ""}};
    }
    std::string err_file() const { return data + "/qelupsserver.err"; }

    // The server in the foreground with standard error a file of the test,
    // which JOURNAL_STREAM names as the journal (device:inode) or not.
    int run_foreground(const std::string& journal_stream) {
        const std::string script = journal_stream.empty()
                                       ? "JOURNAL_STREAM=$(stat -L -c %d:%i /dev/stderr) exec \"$0\""
                                       : "JOURNAL_STREAM=" + journal_stream + " exec \"$0\"";
        qeltest::Process server({"/bin/sh", "-c", script, QELUPSSERVER_BIN}, env(), dir.path());
        EXPECT_TRUE(qeltest::wait_signal_handler(server.pid(), SIGTERM)) << server.err();
        server.signal(SIGTERM);
        const int status = server.wait(20s).value_or(-1);
        journal = server.err();
        return status;
    }

    qeltest::TempDir dir;
    std::string data = dir.file("data");
    std::string journal;
};

TEST_F(Registro, UnderSystemdTheErrorFileGetsACopyOfTheJournal) {
    ASSERT_EQ(run_foreground(""), 0) << journal;
    const std::string primeira = journal;
    EXPECT_EQ(qeltest::sem_aviso_update(primeira, data + "/qelupsserver.cfg"), "SIGTERM/SIGINT caught\n");
    EXPECT_EQ(read_file(err_file()), primeira);
    // A second run appends.
    ASSERT_EQ(run_foreground(""), 0) << journal;
    EXPECT_EQ(read_file(err_file()), primeira + journal);
}

TEST_F(Registro, AStreamThatIsNotTheJournalIsLeftAlone) {
    // Another stream's numbers (as a shell started from a service would
    // inherit): standard error is a terminal or a file of the caller's.
    ASSERT_EQ(run_foreground("1:1"), 0) << journal;
    EXPECT_EQ(qeltest::sem_aviso_update(journal, data + "/qelupsserver.cfg"), "SIGTERM/SIGINT caught\n");
    EXPECT_FALSE(fs::exists(err_file()));
}

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> out;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(Registro, AsADaemonEveryLineAlsoGoesToTheSystemLog) {
    // The daemon runs in a mount namespace of its own whose /dev/log is this
    // socket (tests/syslog-sandbox); the machine's log never sees it. A port
    // that does not exist makes it say more than its last words.
    qeltest::SyslogReceptor syslog(dir.file("log.sock"));
    fs::create_directories(data);
    qeltest::write_file(data + "/qelupsserver.cfg", "[com]\nporta = " + dir.file("sem-porta") + "\n");
    auto ambiente = env();
    ambiente["QELTEST_MNT_NS"] = fs::read_symlink("/proc/self/ns/mnt").string();
    ambiente["QELTEST_MONTAGENS"] = QELTEST_MONTAGENS_BIN;
    qeltest::Process launcher({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh",
                               QELUPS_SOURCE_DIR "/tests/syslog-sandbox", syslog.path(), "--", QELUPSSERVER_BIN,
                               "-d"},
                              ambiente);
    ASSERT_EQ(launcher.wait(20s), 0) << launcher.out() << launcher.err();
    const pid_t pid = std::atol(read_file(data + "/qelupsserver.pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(qeltest::wait_signal_handler(pid, SIGTERM));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(qeltest::wait_pid(pid, 20s), 0);
    // The copier outlives the daemon by the time it takes to read the pipe.
    ASSERT_TRUE(syslog.esperar("SIGTERM/SIGINT caught")) << read_file(err_file());

    // Each line of the error file is one message, in order, from the
    // daemon facility at notice priority (3 * 8 + 5), under the program's
    // name and the copier's pid.
    const std::vector<std::string> arquivo = linhas(read_file(err_file()));
    ASSERT_GE(arquivo.size(), 2u) << "only the last words: " << read_file(err_file());
    std::vector<std::string> textos;
    for (const std::string& m : syslog.mensagens()) {
        SCOPED_TRACE(m);
        EXPECT_EQ(m.rfind("<29>", 0), 0u) << "facility daemon, priority notice";
        // journald keeps a message that is not UTF-8 as binary.
        EXPECT_TRUE(Torvi::Texto::utf8_valido(m));
        const auto nome = m.find(" qelupsserver[");
        const auto fim = m.find("]: ", nome);
        ASSERT_NE(nome, std::string::npos);
        ASSERT_NE(fim, std::string::npos);
        const std::string pid_copia = m.substr(nome + 14, fim - nome - 14);
        EXPECT_FALSE(pid_copia.empty());
        EXPECT_EQ(pid_copia.find_first_not_of("0123456789"), std::string::npos);
        textos.push_back(m.substr(fim + 3));
    }
    EXPECT_EQ(textos, arquivo);
    // The port's diagnosis is in Portuguese, accents and all.
    EXPECT_NE(read_file(err_file()).find("n\xc3\xa3o existe"), std::string::npos) << read_file(err_file());
}

// The rule of a package with the test's paths, and root for its user.
std::string regra(const std::string& pacote, const std::string& de, const std::string& para) {
    std::string texto = read_file(QELUPS_SOURCE_DIR "/packaging/logrotate/" + pacote);
    const auto at = texto.find(de);
    EXPECT_NE(at, std::string::npos) << pacote;
    if (at != std::string::npos) texto.replace(at, de.size(), para);
    if (const auto su = texto.find("su qelups qelups"); su != std::string::npos)
        texto.replace(su, 16, "su root root");
    return texto;
}

TEST_F(Registro, TheRotationRuleRotatesTheFileTheDaemonKeepsWriting) {
    if (!fs::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate ausente: instale o pacote logrotate";
    fs::create_directories(data);
    qeltest::write_file(err_file(), "linha antiga\n");
    qeltest::Process launcher({QELUPSSERVER_BIN, "-d"}, env());
    ASSERT_EQ(launcher.wait(10s), 0) << launcher.err();
    const pid_t pid = std::atol(read_file(data + "/qelupsserver.pid").c_str());
    ASSERT_TRUE(qeltest::wait_signal_handler(pid, SIGTERM));

    const std::string conf = dir.file("qelups-server");
    qeltest::write_file(conf, regra("qelups-server", "/var/lib/qelups/qelupsserver.err", err_file()));
    qeltest::Process r({"/usr/sbin/logrotate", "-f", "-s", dir.file("estado"), conf});
    ASSERT_EQ(r.wait(60s), 0) << r.out() << r.err();
    const std::string antigo = read_file(err_file() + ".1");
    EXPECT_EQ(antigo.rfind("linha antiga\n", 0), 0u) << antigo;

    // The daemon's next lines land at the start of the emptied file (it
    // appends), not after a hole of zeros where the old lines were.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(qeltest::wait_pid(pid, 20s), 0);
    const std::string novo = read_file(err_file());
    ASSERT_FALSE(novo.empty());
    EXPECT_NE(novo[0], '\0') << "a hole before the new lines";
    EXPECT_EQ(novo.find('\0'), std::string::npos);
    EXPECT_EQ(novo.find("linha antiga"), std::string::npos);
    EXPECT_NE(novo.find("SIGTERM/SIGINT caught\n"), std::string::npos) << novo;
}

TEST_F(Registro, TheAgentsRuleParsesAndRotates) {
    if (!fs::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate ausente: instale o pacote logrotate";
    const std::string arquivo = dir.file("qelupsclient.err");
    qeltest::write_file(arquivo, "Desligando computador.\n");
    const std::string conf = dir.file("qelups-agent");
    qeltest::write_file(conf, regra("qelups-agent", "/var/lib/qelupsclient/qelupsclient.err", arquivo));
    {
        qeltest::Process debug({"/usr/sbin/logrotate", "-d", "-s", dir.file("estado"), conf});
        ASSERT_EQ(debug.wait(60s), 0) << debug.out() << debug.err();
        EXPECT_EQ(read_file(arquivo), "Desligando computador.\n") << "-d changes nothing";
    }
    qeltest::Process rotacao({"/usr/sbin/logrotate", "-f", "-s", dir.file("estado"), conf});
    ASSERT_EQ(rotacao.wait(60s), 0) << rotacao.out() << rotacao.err();
    EXPECT_EQ(read_file(arquivo + ".1"), "Desligando computador.\n");
}

} // namespace
