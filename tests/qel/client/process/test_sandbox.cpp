// The sandbox every agent of the tests runs in: it refuses to start a
// program unless the halt commands are the recorder and it owns its PID and
// mount namespaces, and inside it every halt program of the system records
// instead of acting.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/agente.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Runs `programa` (a shell command) through tests/agent-sandbox with the
// recorder and configuration of an Agente, optionally without the
// namespaces the sandbox demands.
struct Execucao {
    int status;
    std::string err;
};

Execucao executar(const qeltest::Agente& agente, const std::string& programa, bool com_namespaces = true,
                  const std::string& montagens = QELTEST_MONTAGENS_BIN) {
    std::vector<std::string> argv;
    if (com_namespaces)
        argv = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--propagation", "private", "--"};
    const std::vector<std::string> resto = {"/bin/sh", QELUPS_SOURCE_DIR "/tests/agent-sandbox", agente.gravador(),
                                            agente.dir() + "/log.sock", "--", "/bin/sh", "-c", programa};
    argv.insert(argv.end(), resto.begin(), resto.end());
    std::error_code ec;
    const std::string mnt = std::filesystem::read_symlink("/proc/self/ns/mnt", ec).string();
    qeltest::Process p(argv,
                       {{"QELUPS_DATA_DIR", agente.data()},
                        {"QELTEST_MNT_NS", mnt},
                        {"QELTEST_MONTAGENS", montagens},
                        {"TMPDIR", agente.dir()}},
                       agente.dir());
    auto status = p.wait(30s);
    return {status ? *status : -1, p.err()};
}

TEST(AgentSandbox, EveryHaltProgramOfTheSystemIsTheRecorder) {
    qeltest::Agente agente;
    // Only ever run inside the sandbox, which checked each mount before
    // starting this; the recorder is what answers.
    const std::string programa =
        "for p in /sbin/init /usr/sbin/init /sbin/halt /sbin/poweroff /sbin/reboot /sbin/shutdown "
        "/sbin/telinit /bin/systemctl /usr/bin/systemctl; do "
        "  [ -e $p ] || continue; cmp -s $p '" + agente.gravador() + "' || { echo NAO-SUBSTITUIDO $p; exit 3; }; "
        "done; "
        "/sbin/init 0; systemctl poweroff; "
        "[ -L /dev/log ] && [ \"$(readlink /dev/log)\" = '" + agente.dir() + "/log.sock' ] || exit 4; "
        "[ -f /dev/console ] || exit 5; "
        "[ \"$(ls -A /run/systemd 2>/dev/null)\" = '' ] || exit 6";
    const Execucao e = executar(agente, programa);
    ASSERT_EQ(e.status, 0) << e.err;
    const auto gravacoes = agente.gravacoes();
    ASSERT_EQ(gravacoes.size(), 2u);
    EXPECT_NE(gravacoes[0].find(" 0"), std::string::npos) << gravacoes[0];
    EXPECT_NE(gravacoes[1].find(" poweroff"), std::string::npos) << gravacoes[1];
    // Outside the sandbox nothing changed.
    EXPECT_FALSE(std::filesystem::equivalent("/bin/systemctl", agente.gravador()));
}

TEST(AgentSandbox, RefusesAConfigurationWhoseHaltCommandsAreNotTheRecorder) {
    struct Caso {
        const char* legenda;
        std::string desligamento;  // the [desligamento] lines
    };
    qeltest::Agente agente;
    const std::string g = agente.gravador();
    const Caso casos[] = {
        {"no command at all: the default rule", "preferir_hibernar = N\n"},
        {"the system's halt", "comando = /sbin/init 0\ncomando_hibernar = " + g + " h\n"},
        {"hibernation left to the default", "comando = " + g + " d\n"},
        {"hibernation is the system's", "comando = " + g + " d\ncomando_hibernar = systemctl hibernate\n"},
        {"recorder only as an argument", "comando = /bin/sh " + g + "\ncomando_hibernar = " + g + "\n"},
        {"command repeated", "comando = " + g + "\ncomando = /sbin/halt\ncomando_hibernar = " + g + "\n"},
    };
    const std::string marca = agente.dir() + "/executou";
    for (const Caso& c : casos) {
        qeltest::write_file(agente.config_path(), "[desligamento]\n" + c.desligamento + "[servidor]\nenderecos = \n");
        const Execucao e = executar(agente, "touch '" + marca + "'");
        EXPECT_EQ(e.status, 125) << c.legenda << "\n" << e.err;
        EXPECT_NE(e.err.find("comandos de desligamento nao substituidos"), std::string::npos) << c.legenda << e.err;
        EXPECT_FALSE(qeltest::file_exists(marca)) << c.legenda;
    }
    // The same sandbox runs the program once the configuration is right.
    qeltest::write_file(agente.config_path(), qeltest::Agente::configuracao({}, g));
    EXPECT_EQ(executar(agente, "touch '" + marca + "'").status, 0);
    EXPECT_TRUE(qeltest::file_exists(marca));
}

TEST(AgentSandbox, RefusesToRunOutsideItsOwnNamespaces) {
    qeltest::Agente agente;
    const std::string marca = agente.dir() + "/executou";
    const Execucao e = executar(agente, "touch '" + marca + "'", false);
    EXPECT_EQ(e.status, 125) << e.err;
    EXPECT_NE(e.err.find("PID 1"), std::string::npos) << e.err;
    EXPECT_FALSE(qeltest::file_exists(marca));
}

// The mounts are the helper's; without a usable one nothing runs.
TEST(AgentSandbox, RefusesToRunWithoutItsMountHelper) {
    qeltest::Agente agente;
    const std::string marca = agente.dir() + "/executou";
    struct Caso {
        std::string montagens, mensagem;
    };
    const Caso casos[] = {
        {"", "QELTEST_MONTAGENS"},
        {"qel_sandbox_montagens", "QELTEST_MONTAGENS"},
        {agente.dir() + "/nao-existe", "qel_sandbox_montagens inexistente"},
        {"/bin/false", "as montagens sobre os programas de desligamento falharam"},
        // A helper that says it mounted and did not: the sandbox's own check.
        {"/bin/true", "nao foi substituido pelo gravador"},
    };
    for (const Caso& c : casos) {
        const Execucao e = executar(agente, "touch '" + marca + "'", true, c.montagens);
        EXPECT_EQ(e.status, 125) << c.montagens << "\n" << e.err;
        EXPECT_NE(e.err.find(c.mensagem), std::string::npos) << c.montagens << "\n" << e.err;
        EXPECT_FALSE(qeltest::file_exists(marca)) << c.montagens;
    }
}

} // namespace
