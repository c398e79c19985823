// The real qelupsserver and qelupsclient binaries, started the way an
// administrator or an init script starts them, in a scratch data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/aviso_update.hpp"
#include "support/configuracao_documentada.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::file_exists;
using qeltest::Process;
using qeltest::read_file;
using qeltest::wait_for;

const std::string kHelp =
    "Opções válidas:\n"
    "  -d [ --daemonize ]    inicia processo como daemon\n"
    "  -h [ --help ]         produz esta mensagem de ajuda\n"
    "\n";

// The web pages in `dir`, as in an installation's working directory.
void com_paginas(const std::string& dir) {
    std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir + "/web");
}

class Lifecycle : public ::testing::Test {
protected:
    Lifecycle() { com_paginas(work); }

    static void SetUpTestSuite() { qeltest::become_subreaper(); }

    std::map<std::string, std::string> env() const {
        return {{"QELUPS_DATA_DIR", data}, {"QELUPS_WORK_DIR", work}};
    }
    std::string pid_file(const char* program = "qelupsserver") const {
        return data + "/" + program + ".pid";
    }
    std::string err_file(const char* program = "qelupsserver") const {
        return data + "/" + program + ".err";
    }
    pid_t read_pid(const char* program = "qelupsserver") const {
        return static_cast<pid_t>(std::atol(read_file(pid_file(program)).c_str()));
    }

    // Starts a daemon and returns its pid once it is ready for signals (the
    // handlers are installed before the database file is created).
    pid_t start_daemon(const char* bin = QELUPSSERVER_BIN, const char* program = "qelupsserver") {
        Process launcher({bin, "-d"}, env());
        // The launcher waits until the daemon reports its start.
        auto status = launcher.wait(30s);
        EXPECT_EQ(status, 0) << launcher.err();
        pid_t pid = read_pid(program);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(qeltest::wait_signal_handler(pid, SIGTERM)) << read_file(err_file(program));
        return pid;
    }

    void stop_daemon(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(qeltest::wait_pid(pid, 20s), 0);
    }

    qeltest::TempDir dir;
    std::string data = dir.file("data");
    std::string work = dir.path();
};

TEST_F(Lifecycle, HelpPrintsTheOptionsAndTouchesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {QELUPSSERVER_BIN, "-h"},
        {QELUPSSERVER_BIN, "--help"},
        {QELUPSSERVER_BIN, "-h", "-d"},
        {QELUPSSERVER_BIN, "--daemonize", "--help"},
        {QELUPSCLIENT_BIN, "-h"},
        {QELUPSCLIENT_BIN, "-d", "-h"},
    };
    for (const auto& argv : cases) {
        Process p(argv, env());
        EXPECT_EQ(p.wait(10s), 0) << argv[1] << ": asked for, the help is a success";
        EXPECT_EQ(p.out(), kHelp) << argv[0] << " " << argv[1];
        EXPECT_EQ(p.err(), "");
        EXPECT_FALSE(file_exists(data)) << "help must not create the data directory";
    }
}

TEST_F(Lifecycle, CommandLineErrorsAreReportedWithStatusOne) {
    struct Case {
        std::vector<std::string> argv;
        std::string fragment;
    } cases[] = {
        {{QELUPSSERVER_BIN, "--foo"}, "--foo"},
        {{QELUPSSERVER_BIN, "-x"}, "-x"},
        {{QELUPSSERVER_BIN, "--help=sim"}, "help"},
        // A stray word is not ignored.
        {{QELUPSSERVER_BIN, "-d", "sim"}, "positional"},
        {{QELUPSSERVER_BIN, "agora"}, "positional"},
        {{QELUPSCLIENT_BIN, "--foo"}, "--foo"},
    };
    for (const auto& c : cases) {
        Process p(c.argv, env());
        EXPECT_EQ(p.wait(10s), 1);
        const std::string err = p.err();
        EXPECT_EQ(err.rfind("main: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.fragment), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_FALSE(file_exists(data));
    }
}

TEST_F(Lifecycle, ForegroundRunCreatesItsFilesAndStopsCleanlyOnEachSignal) {
    for (int signo : {SIGTERM, SIGINT}) {
        Process server({QELUPSSERVER_BIN}, env(), work);
        ASSERT_TRUE(qeltest::wait_signal_handler(server.pid(), signo)) << server.err();
        // The database is migrated before the configuration is read, and the
        // configuration is written when the server stops.
        ASSERT_TRUE(wait_for([&] {
            try {
                Torvi::DB::Adapters::SQLite::Connection db(data + "/qelupsserver.dat");
                auto st = db.create_statement("SELECT version FROM db_schema");
                return st.step() && std::any_cast<int>(st.columns()[0].value) >= 4;
            } catch (const std::exception&) {
                return false;
            }
        }));
        server.signal(signo);
        EXPECT_EQ(server.wait(20s), 0) << server.err();
        EXPECT_EQ(qeltest::sem_aviso_update(server.err(), data + "/qelupsserver.cfg"), "SIGTERM/SIGINT caught\n");
        // A first run writes the documented defaults.
        EXPECT_EQ(read_file(data + "/qelupsserver.cfg"), qeltest::configuracao_documentada());
        EXPECT_FALSE(file_exists(pid_file())) << "a foreground run never writes the pid file";
        Torvi::DB::Adapters::SQLite::Connection db(data + "/qelupsserver.dat");
        auto mode = db.create_statement("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(std::any_cast<std::string>(mode.columns()[std::size_t{0}].value), "wal")
            << "the database keeps a write-ahead log";
    }
}

TEST_F(Lifecycle, DaemonWritesPidAndErrorFilesAndRemovesThePidFileOnSigterm) {
    for (int round = 1; round <= 2; ++round) {
        pid_t pid = start_daemon();
        EXPECT_EQ(read_file(pid_file()), std::to_string(pid) + "\n");
        EXPECT_EQ(::kill(pid, 0), 0) << "the daemon runs";
        EXPECT_TRUE(file_exists(err_file()));
        stop_daemon(pid);
        EXPECT_FALSE(file_exists(pid_file()));
        const std::string err = read_file(err_file());
        // The error file is appended to across starts, never truncated.
        size_t count = 0;
        for (size_t at = err.find("SIGTERM/SIGINT caught"); at != std::string::npos;
             at = err.find("SIGTERM/SIGINT caught", at + 1))
            ++count;
        EXPECT_EQ(count, static_cast<size_t>(round)) << err;
    }
}

// The client's daemon lifecycle is tested only where an agent may run: in
// its sandbox, with its halt commands replaced by a recorder
// (ClientAgent.RunsAsADaemonWithItsPidAndErrorFiles).

TEST_F(Lifecycle, PidFileOfARunningServerRefusesASecondStart) {
    pid_t pid = start_daemon();
    Process second({QELUPSSERVER_BIN, "-d"}, env());
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_EQ(second.err(), "Serviço já está rodando.\n");
    EXPECT_EQ(read_file(pid_file()), std::to_string(pid) + "\n") << "the file stays as it was";
    EXPECT_EQ(::kill(pid, 0), 0) << "the running daemon is untouched";
    stop_daemon(pid);
}

TEST_F(Lifecycle, StalePidFileDoesNotBlockTheStart) {
    // A process that has already ended, and one that lives but is another
    // program (a pid reused after a power loss), and a damaged file.
    pid_t dead;
    {
        Process p({"/bin/true"});
        p.wait(10s);
        dead = p.pid();
    }
    Process other({"/bin/sleep", "30"});
    const std::vector<std::string> contents = {
        std::to_string(dead) + "\n",
        std::to_string(other.pid()) + "\n",
        "lixo\n",
        "",
    };
    std::filesystem::create_directories(data);
    for (const auto& content : contents) {
        qeltest::write_file(pid_file(), content);
        pid_t pid = start_daemon();
        EXPECT_NE(pid, other.pid());
        EXPECT_EQ(read_file(pid_file()), std::to_string(pid) + "\n");
        EXPECT_EQ(::kill(pid, 0), 0);
        stop_daemon(pid);
        EXPECT_FALSE(file_exists(pid_file()));
    }
    EXPECT_TRUE(other.running()) << "the other program is left alone";
}

TEST_F(Lifecycle, DaemonThatCannotEnterItsWorkingDirectoryCleansUp) {
    auto e = env();
    e["QELUPS_WORK_DIR"] = dir.file("nao-existe");
    Process launcher({QELUPSSERVER_BIN, "-d"}, e);
    // The launching command waits for the daemon's start and fails with it,
    // the reason (naming the directory) on its own standard error.
    EXPECT_EQ(launcher.wait(30s), 1);
    // The daemon is the only other child this test adopts.
    int raw = 0;
    pid_t reaped = -1;
    ASSERT_TRUE(wait_for([&] { return (reaped = ::waitpid(-1, &raw, WNOHANG)) > 0; }));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_NE(launcher.err().find("main: chdir() error: " + dir.file("nao-existe") + ": No such file or directory"),
              std::string::npos)
        << launcher.err();
    EXPECT_NE(read_file(err_file()).find("main: chdir() error: " + dir.file("nao-existe")), std::string::npos)
        << "also in the error file";
    // The parent writes the pid file before the child may go on, so the
    // failing child always finds it and removes it.
    EXPECT_FALSE(file_exists(pid_file()));
}

// A daemon whose start fails after the fork (here the database is a
// directory) ends the launching command with status 1 and the reason on its
// standard error; the error file has it too, and no pid file is left.
TEST_F(Lifecycle, DaemonStartFailureReachesTheLaunchingCommand) {
    std::filesystem::create_directories(data + "/qelupsserver.dat");
    Process launcher({QELUPSSERVER_BIN, "-d"}, env());
    EXPECT_EQ(launcher.wait(30s), 1);
    const std::string err = launcher.err();
    EXPECT_EQ(err.rfind("main: ", 0), 0u) << err;
    EXPECT_NE(err.find("qelupsserver.dat"), std::string::npos) << err;
    EXPECT_NE(read_file(err_file()).find(err.substr(0, err.find('\n'))), std::string::npos) << read_file(err_file());
    EXPECT_TRUE(wait_for([&] { return !file_exists(pid_file()); }));
    int raw = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(-1, &raw, WNOHANG) > 0; }));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
}

// Started by something that left the mask at 0 (as an init system may),
// the server still creates nothing that others can read: its own mask is
// 027 from the first step, in the foreground and as a daemon.
TEST_F(Lifecycle, TheServerCreatesItsFilesWithUmask027) {
    struct stat st;
    auto modo = [&](const std::string& path) {
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000u;
    };
    auto umask_de = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string linha;
        while (std::getline(status, linha))
            if (linha.rfind("Umask:", 0) == 0) return linha.substr(linha.find_last_of(" \t") + 1);
        return std::string("(sem Umask)");
    };
    const std::string sem_mascara = "umask 0 && exec \"$0\" \"$@\"";
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "daemon" : "foreground");
        std::filesystem::remove_all(data);
        if (daemon) {
            Process launcher({"/bin/sh", "-c", sem_mascara, QELUPSSERVER_BIN, "-d"}, env());
            ASSERT_EQ(launcher.wait(30s), 0) << launcher.err();
            const pid_t pid = read_pid();
            ASSERT_TRUE(qeltest::wait_signal_handler(pid, SIGTERM)) << read_file(err_file());
            EXPECT_EQ(umask_de(pid), "0027");
            // Files opened without a mode of their own.
            EXPECT_EQ(modo(pid_file()), 0640u);
            EXPECT_EQ(modo(err_file()), 0640u);
            stop_daemon(pid);
        } else {
            Process server({"/bin/sh", "-c", sem_mascara, QELUPSSERVER_BIN}, env(), work);
            ASSERT_TRUE(qeltest::wait_signal_handler(server.pid(), SIGTERM)) << server.err();
            EXPECT_EQ(umask_de(server.pid()), "0027");
            EXPECT_TRUE(wait_for([&] { return modo(data + "/qelupsserver.dat") != 01000u; })) << server.err();
            server.signal(SIGTERM);
            EXPECT_EQ(server.wait(20s), 0) << server.err();
        }
        EXPECT_EQ(modo(data + "/qelupsserver.cfg"), 0600u) << "the settings hold passwords";
        EXPECT_EQ(modo(data + "/qelupsserver.dat"), 0600u);
    }
}

// Without web/ in its working directory every page would fail: the start
// does, naming the directory, in the foreground and as a daemon.
TEST_F(Lifecycle, WithoutTheWebDirectoryTheStartFailsAndSaysWhere) {
    qeltest::TempDir vazio;
    const std::string onde = std::filesystem::canonical(vazio.path()).string();
    Process server({QELUPSSERVER_BIN}, env(), vazio.path());
    EXPECT_EQ(server.wait(20s), 1);
    const std::string err = server.err();
    EXPECT_EQ(err.rfind("main: o diretório de trabalho " + onde + " não tem o diretório web/", 0), 0u) << err;

    auto e = env();
    e["QELUPS_WORK_DIR"] = vazio.path();
    Process launcher({QELUPSSERVER_BIN, "-d"}, e);
    EXPECT_EQ(launcher.wait(30s), 1);
    const std::string launcher_err = launcher.err();
    EXPECT_EQ(launcher_err.rfind("main: o diretório de trabalho " + onde + " não tem o diretório web/", 0), 0u)
        << launcher_err;
    EXPECT_NE(launcher_err.find("QELUPS_WORK_DIR"), std::string::npos) << launcher_err;
    EXPECT_TRUE(wait_for([&] { return !file_exists(pid_file()); }));
    int raw = 0;
    EXPECT_TRUE(wait_for([&] { return ::waitpid(-1, &raw, WNOHANG) > 0; }));
}

TEST_F(Lifecycle, BadConfigurationValueFailsTheStart) {
    std::filesystem::create_directories(data);
    qeltest::write_file(data + "/qelupsserver.cfg", "[smtp]\nporta = vinte e cinco\n");
    Process server({QELUPSSERVER_BIN}, env(), work);
    EXPECT_EQ(server.wait(20s), 1);
    const std::string err = server.err();
    EXPECT_EQ(err.rfind("main: ", 0), 0u) << err;
    EXPECT_NE(err.find("smtp.porta"), std::string::npos) << err;
    EXPECT_EQ(read_file(data + "/qelupsserver.cfg"), "[smtp]\nporta = vinte e cinco\n")
        << "a file that failed to load is not overwritten";
}

} // namespace

namespace {

// The web port taken by another program: the start fails with the socket
// error and nothing is left running.
TEST(LifecycleWithPorts, WebPortInUseFailsTheStart) {
    qeltest::TempDir dir;
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(2001);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    com_paginas(dir.path());
    qeltest::Process server({QELUPSSERVER_BIN}, {{"QELUPS_DATA_DIR", dir.file("data")}}, dir.path());
    EXPECT_EQ(server.wait(std::chrono::seconds(20)), 1);
    const std::string err = server.err();
    EXPECT_EQ(err.rfind("main: ", 0), 0u) << err;
    EXPECT_NE(err.find("in use"), std::string::npos) << err;

    // As a daemon: the launching command waits for the start and fails
    // with the same reason on its own standard error.
    qeltest::become_subreaper();
    qeltest::Process launcher({QELUPSSERVER_BIN, "-d"},
                              {{"QELUPS_DATA_DIR", dir.file("data")}, {"QELUPS_WORK_DIR", dir.path()}});
    EXPECT_EQ(launcher.wait(std::chrono::seconds(30)), 1);
    const std::string launcher_err = launcher.err();
    EXPECT_EQ(launcher_err.rfind("main: ", 0), 0u) << launcher_err;
    EXPECT_NE(launcher_err.find("2001"), std::string::npos) << launcher_err;
    EXPECT_NE(launcher_err.find("in use"), std::string::npos) << launcher_err;
    EXPECT_TRUE(qeltest::wait_for([&] { return !qeltest::file_exists(dir.file("data/qelupsserver.pid")); }));
    int raw = 0;
    EXPECT_TRUE(qeltest::wait_for([&] { return ::waitpid(-1, &raw, WNOHANG) > 0; }));
    ::close(holder);
}

} // namespace
