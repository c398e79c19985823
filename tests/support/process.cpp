/*
 * Starts the programs a test needs and waits on them. A `Process` makes two empty temporary files,
 * then posix_spawn points the child's standard output and error at them, so `out()` and `err()`
 * can read them back at any time. The exit status is collected once, by `wait` or `running`, and
 * kept in `status_`; the destructor kills and reaps the child only while nothing has been
 * collected. The free functions poll for a child's exit, for any condition, or for a signal
 * handler to show up in /proc.
 */
#include "support/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qeltest {

namespace {

// Gives the same numbers a shell reports: the exit code, or 128 plus the signal (SIGKILL gives
// 137). Any other raw status, such as a stopped child, gives -1.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// The file is created here and closed at once, leaving only its name. The spawn below reopens it
// without O_CREAT, so it must already exist.
std::string temp_file(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qelproc." + tag + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return buf.data();
}

} // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd, const std::string& stdin_path)
    : out_path_(temp_file("out")), err_path_(temp_file("err")) {
    // Starts from the test's own environment. An entry with no '=' is dropped.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    // These strings own the bytes that `envp` and `argp` point into, so they must outlive the
    // posix_spawn call.
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    // posix_spawn, not fork: the test process may be large and have many
    // threads, and a fork copies its page tables only for the child to
    // replace them at once (milliseconds per start, hundreds of starts).
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, out_path_.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&acoes, cwd.c_str());
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    const int erro = ::posix_spawn(&pid_, argp[0], &acoes, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) {
        // As a shell would: the reason on the process's standard error and
        // a process that ends with 127 (126 when the directory is the fault).
        std::error_code ec;
        // A start that fails for a missing working directory reports 126 rather than 127.
        const bool diretorio = cwd.empty() || std::filesystem::is_directory(cwd, ec);
        write_file(err_path_, argv[0] + ": " + std::strerror(erro) +
                                  (diretorio ? std::string() : " (diretorio " + cwd + ")") + "\n");
        // A child that exits at once with the chosen status stands in for the one that could not
        // start. `wait`, `running` and the destructor can then treat both cases the same way, with
        // a real pid.
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) ::_exit(diretorio ? 127 : 126);
    }
}

Process::~Process() {
    // Runs only when no status has been collected. A child already reaped is never signalled.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw;
        ::waitpid(pid_, &raw, 0);
    }
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
}

void Process::signal(int signo) const { ::kill(pid_, signo); }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // After the first status arrives, every later call returns the stored value without calling
    // waitpid again.
    if (!status_) status_ = wait_pid(pid_, timeout);
    return status_;
}

bool Process::running() {
    if (status_) return false;
    int raw;
    // WNOHANG returns 0 while the child runs. When it has ended, this also reaps it and stores its
    // status.
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(raw);
        return false;
    }
    return true;
}

std::string Process::out() const { return read_file(out_path_); }
std::string Process::err() const { return read_file(err_path_); }

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid) return decode_status(raw);
        // ECHILD means the pid is not a child of this process, or was already reaped. That reads
        // the same as a timeout.
        if (r < 0 && errno == ECHILD) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // Quick at first, then every 25 ms: a condition that takes seconds is
    // usually a database opened or a log file read per look, and dozens of
    // tests wait at once on two cores.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::microseconds pause(1000);
    for (;;) {
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The pause grows by half each time: 1, 1.5, 2.25, 3.375 ms and so on, stopping at 25 ms.
        // It is cut short so the last look falls on the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 3 / 2, std::chrono::milliseconds(25));
    }
}

bool wait_signal_handler(pid_t pid, int signo, std::chrono::milliseconds timeout) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return wait_for(
        [&] {
            std::ifstream in(status);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("SigCgt:", 0) == 0) {
                    // SigCgt is a hex mask where bit signo-1 marks a caught signal. SIGTERM (15)
                    // is bit 14, or 0x4000. If the process is gone, the file cannot be read and
                    // the check stays false.
                    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    return ((mask >> (signo - 1)) & 1ULL) != 0;
                }
            }
            return false;
        },
        timeout);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace qeltest
