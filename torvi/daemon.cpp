#include "torvi/daemon.hpp"

#include <boost/program_options.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <semaphore.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace po = boost::program_options;

namespace Torvi { namespace Daemon {

namespace {

sem_t signal_semaphore;

void write_stderr(const char* text) {
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

extern "C" void signal_handler(int signo) {
    if (signo != SIGINT && signo != SIGTERM) return;
    int saved = errno;
    write_stderr("SIGTERM/SIGINT caught\n");
    if (::sem_post(&signal_semaphore) != 0) write_stderr("signal_handler: sem_post() error\n");
    errno = saved;
}

// Deletes the pid file on every way out of main, but only in the daemon
// child: the launching parent must leave behind the file it has written.
struct PidFile {
    explicit PidFile(std::string p) : path(std::move(p)) {}
    ~PidFile() {
        if (remove) ::unlink(path.c_str());
    }
    std::string path;
    bool remove = false;
};


std::string read_comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!in || !std::getline(in, name)) return {};
    return name;
}

} // namespace

bool pid_file_names_running_process(const std::string& pid_file, const std::string& process_name) {
    std::ifstream in(pid_file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    if (pid == ::getpid()) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // After a power loss the stale pid may belong to another program now.
    std::string comm = read_comm(static_cast<pid_t>(pid));
    if (comm.empty() || process_name.empty()) return true;  // cannot tell: assume it is ours
    return comm == process_name.substr(0, 15);
}

namespace {

// Each step below that can end the program returns the exit status to end
// it with; nothing means go on.
using Exit = std::optional<int>;

// The daemon child's end of the pipe on which it tells the launching parent
// how the start went: "+" once the service has started, or "-" and the
// reason. The parent waits for it, so a start that fails ends the launching
// command with status 1 and the reason on its standard error. -1 in the
// foreground and once the report is sent.
int start_report = -1;
// The pid file the daemon child removes before it reports a failure, so the
// launching command never ends while the file still names a dying process.
std::string child_pid_file;

void send_start_report(const std::string& report) {
    if (start_report < 0) return;
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
        const ssize_t n = ::write(start_report, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(start_report);
    start_report = -1;
}

// A failure of the start: on standard error (the error file of a daemon)
// and, in the daemon child, to the launching parent. Returns the status 1.
int start_failed(const std::string& text) {
    std::cerr << text << std::endl;
    if (start_report >= 0 && !child_pid_file.empty()) ::unlink(child_pid_file.c_str());
    send_start_report("-" + text + "\n");
    return 1;
}

// The launching parent: waits for the child's report. The child's own
// failures name what failed; a child that ends without a word (killed, or
// crashed) is reported here, pointing at the error file.
int wait_start_report(int fd, pid_t child, const Settings& settings) {
    std::string report;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!report.empty() && report[0] == '+') return 0;
    if (!report.empty() && report[0] == '-') {
        std::cerr << report.substr(1);
        std::cerr.flush();
        return 1;
    }
    std::cerr << "main: o processo do serviço (pid " << child << ") terminou durante a partida; veja "
              << settings.error_file << "." << std::endl;
    return 1;
}

po::options_description command_line_options() {
    po::options_description options("Opções válidas", 80);
    options.add_options()
        ("daemonize,d", "inicia processo como daemon")
        ("help,h", "produz esta mensagem de ajuda");
    return options;
}

// Throws the parser's error for an undeclared option.
po::variables_map parse_command_line(int argc, char** argv, const po::options_description& options) {
    po::variables_map vm;
    // No positional arguments: a stray word is an error, not ignored.
    po::store(po::command_line_parser(argc, argv).options(options).positional({}).run(), vm);
    po::notify(vm);
    return vm;
}

// A pid file of a service still running ends the start; a stale one is
// replaced.
Exit check_pid_file(const Settings& settings) {
    if (!std::filesystem::exists(settings.pid_file)) return std::nullopt;
    if (pid_file_names_running_process(settings.pid_file, settings.process_name)) {
        std::cerr << "Serviço já está rodando." << std::endl;
        return 1;
    }
    std::cerr << "main: stale pid file " << settings.pid_file << " replaced." << std::endl;
    return std::nullopt;
}

// The launching parent writes the child's pid to the pid file and waits
// for the child to report how its start went (status 0 when it started, 1
// with the reason otherwise); the child goes on, once the file is there.
Exit fork_with_pid_file(const Settings& settings) {
    const std::string& pid_file = settings.pid_file;
    std::cout.flush();
    std::cerr.flush();
    // The child waits until the parent has written the pid file, so a
    // child that fails at once still finds the file to remove.
    int written[2];
    int report[2];
    if (::pipe(written) != 0) {
        std::cerr << "main: fork() error." << std::endl;
        return 1;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(written[0]);
        ::close(written[1]);
        std::cerr << "main: fork() error." << std::endl;
        return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::cerr << "main: fork() error." << std::endl;
        return 1;
    }
    if (pid > 0) {
        ::close(written[0]);
        ::close(report[1]);
        {
            std::ofstream out(pid_file, std::ios::trunc);
            out << pid << "\n";
        }
        ::close(written[1]);
        return wait_start_report(report[0], pid, settings);
    }
    ::close(written[1]);
    ::close(report[0]);
    start_report = report[1];
    child_pid_file = pid_file;
    char ignored;
    while (::read(written[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(written[0]);
    return std::nullopt;
}

// A session of its own, away from the terminal, in the working directory.
Exit detach(const std::string& work_dir) {
    ::umask(0);
    if (::setsid() < 0) return start_failed("main: setsid() error.");
    if (::chdir(work_dir.c_str()) != 0) {
        const int erro = errno;
        return start_failed("main: chdir() error: " + work_dir + ": " + std::strerror(erro) +
                            " (crie o diretório de trabalho, com o diretório web, ou aponte QELUPS_WORK_DIR para ele).");
    }
    return std::nullopt;
}

// Standard input goes; output and errors are appended to the error file
// (none at all when it cannot be opened).
void redirect_standard_streams(const std::string& error_file) {
    ::close(0);
    ::close(1);
    ::close(2);
    const int fd = ::open(error_file.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
}

// Daemon mode: everything between the command line and the signals. Only
// the daemon child removes the pid file when it ends.
Exit become_daemon(const Settings& settings, PidFile& pid_file) {
    std::filesystem::create_directories(settings.data_dir);
    if (Exit status = check_pid_file(settings)) return status;
    if (Exit status = fork_with_pid_file(settings)) return status;
    pid_file.remove = true;
    // The error file first, so that every failure from here on is in it
    // (the launching parent repeats it on its own standard error).
    redirect_standard_streams(settings.error_file);
    if (Exit status = detach(settings.work_dir)) return status;
    return std::nullopt;
}

Exit install_signal_handlers() {
    if (::sem_init(&signal_semaphore, 0, 0) != 0)
        return start_failed("main: sem_init() error: " + std::to_string(errno));
    if (::signal(SIGTERM, signal_handler) == SIG_ERR || ::signal(SIGINT, signal_handler) == SIG_ERR)
        return start_failed("main: signal() error");
    // A peer that closes its socket early must cost one request, not the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

// Builds the service, starts it, waits for SIGTERM/SIGINT, stops and
// destroys it.
int serve(const std::string& data_dir, const Factory& factory) {
    std::unique_ptr<Service> service = factory(data_dir);
    service->start();
    send_start_report("+");

    // The handler posts before sem_wait returns EINTR, so retrying
    // consumes the post instead of reporting a failure.
    int rc;
    while ((rc = ::sem_wait(&signal_semaphore)) != 0 && errno == EINTR) {
    }
    if (rc != 0) std::cerr << "main: sem_wait() error" << std::endl;

    service->stop();
    service.reset();
    return 0;
}

} // namespace

int run(int argc, char** argv, const Settings& settings, const Factory& factory) {
    PidFile pid_file(settings.pid_file);
    try {
        const po::options_description options = command_line_options();
        const po::variables_map vm = parse_command_line(argc, argv, options);
        if (vm.count("help")) {
            std::cout << options << "\n";
            return 1;
        }
        if (vm.count("daemonize"))
            if (Exit status = become_daemon(settings, pid_file)) return *status;
        if (Exit status = install_signal_handlers()) return *status;
        return serve(settings.data_dir, factory);
    } catch (const std::exception& e) {
        return start_failed(std::string("main: ") + e.what());
    }
}

}} // namespace Torvi::Daemon
