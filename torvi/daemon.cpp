#include "torvi/daemon.hpp"
#include "torvi/texto.hpp"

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
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <chrono>
#include <thread>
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

// The failure report of a daemon child, sent once its log copier has
// written the error file (see run()).
std::string failure_report;

// A failure of the start: on standard error (the error file of a daemon)
// and, in the daemon child, to the launching parent. Returns the status 1.
int start_failed(const std::string& text) {
    Torvi::Diagnostico() << text;
    if (start_report >= 0 && !child_pid_file.empty()) ::unlink(child_pid_file.c_str());
    if (start_report >= 0 && failure_report.empty()) failure_report = "-" + text + "\n";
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
        Torvi::Diagnostico() << report.substr(1);
        std::cerr.flush();
        return 1;
    }
    Torvi::Diagnostico() << "main: o processo do serviço (pid " << child << ") terminou durante a partida; veja "
                         << settings.error_file << ".";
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
        Torvi::Diagnostico() << "Serviço já está rodando.";
        return 1;
    }
    Torvi::Diagnostico() << "main: stale pid file " << settings.pid_file << " replaced.";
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
        Torvi::Diagnostico() << "main: fork() error.";
        return 1;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(written[0]);
        ::close(written[1]);
        Torvi::Diagnostico() << "main: fork() error.";
        return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        Torvi::Diagnostico() << "main: fork() error.";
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

// A session of its own, away from the terminal.
Exit new_session() {
    if (::setsid() < 0) return start_failed("main: setsid() error.");
    return std::nullopt;
}

// The working directory (the web files are found from it).
Exit enter_work_dir(const std::string& work_dir) {
    if (::chdir(work_dir.c_str()) != 0) {
        const int erro = errno;
        return start_failed("main: chdir() error: " + work_dir + ": " + std::strerror(erro) +
                            " (crie o diretório de trabalho, com o diretório web, ou aponte QELUPS_WORK_DIR para ele).");
    }
    return std::nullopt;
}

// A process of its own copies everything the daemon and its children write
// on their standard output and error to the error file and to the journal
// or the system log, so no line depends on one destination. Being a
// separate process, it still writes the last words of a daemon that
// crashed (an abort message, a terminate text): it ends when every writer
// of its pipe has gone.
class LogCopier {
public:
    struct Destinos {
        std::string error_file;
        int echo_fd = -1;         // the journal's stream, when systemd gave one
        std::string syslog_ident; // not empty: each line to syslog as well
    };

    // Makes fds 1 and 2 the copier's pipe. False (nothing changed) when the
    // pipe, the error file or the process cannot be had.
    bool start(const Destinos& destinos) {
        const int file = ::open(destinos.error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (file < 0) return false;
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            ::close(file);
            return false;
        }
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(file);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            return false;
        }
        if (pid == 0) {
            ::close(pipe_fds[1]);
            // The launching parent reads the start report until every
            // writer is gone: the copier outlives the start and must not
            // be one.
            if (start_report >= 0) {
                ::close(start_report);
                start_report = -1;
            }
            copy(pipe_fds[0], file, destinos);
        }
        ::close(file);
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[1]);
        pid_ = pid;
        return true;
    }

    // Lets the copier write what is left: the daemon's own ends of the pipe
    // are closed and the copier awaited for a while (a script still running
    // keeps its end open; the copier then finishes on its own).
    ~LogCopier() {
        if (pid_ <= 0) return;
        std::cout.flush();
        std::cerr.flush();
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(null);
        }
        for (int i = 0; i < 200; ++i) {
            const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    [[noreturn]] static void copy(int in, int file, const Destinos& destinos) {
        // Its own name, so nothing that looks for the daemon by name (a pid
        // file check, ps, a supervisor) takes the copier for it.
        ::prctl(PR_SET_NAME, "copia-registro", 0, 0, 0);
        // Stopping is the daemon's business: the copier ends with its pipe.
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        for (int fd = 0; fd < 3; ++fd)
            if (fd != in && fd != file && fd != destinos.echo_fd) ::close(fd);
        const bool to_syslog = !destinos.syslog_ident.empty();
        if (to_syslog) ::openlog(destinos.syslog_ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            write_all(file, buffer, static_cast<size_t>(n));
            if (destinos.echo_fd >= 0) write_all(destinos.echo_fd, buffer, static_cast<size_t>(n));
            if (!to_syslog) continue;
            line.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1))
                if (end > 0) ::syslog(LOG_NOTICE, "%s", line.substr(0, end).c_str());
        }
        if (to_syslog && !line.empty()) ::syslog(LOG_NOTICE, "%s", line.c_str());
        ::_exit(0);
    }

    static void write_all(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a full disk costs lines, never the daemon
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    pid_t pid_ = -1;
};

// True when systemd connected standard error to the journal: it names that
// stream's device and inode in JOURNAL_STREAM.
bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st;
    return ::fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Standard input goes; output and errors are appended to the error file and
// copied to the system log (straight to the error file when the copier
// cannot start; nowhere when even that cannot be opened).
void redirect_standard_streams(const Settings& settings, LogCopier& copier) {
    ::close(0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null > 0) {
        ::dup2(null, 0);
        ::close(null);
    }
    if (copier.start({settings.error_file, -1, settings.process_name})) return;
    ::close(1);
    ::close(2);
    const int fd = ::open(settings.error_file.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (fd > 2) ::close(fd);
    }
}

// In the foreground under systemd, standard error is the journal; the error
// file gets a copy, as a daemon's would.
void copy_journal_to_error_file(const Settings& settings, LogCopier& copier) {
    if (!stderr_is_journal()) return;
    std::error_code ignored;
    std::filesystem::create_directories(settings.data_dir, ignored);
    const int journal = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (journal < 0) return;
    if (!copier.start({settings.error_file, journal, ""})) {
        ::close(journal);
        return;
    }
    ::close(journal);
}

// Daemon mode: everything between the command line and the signals. Only
// the daemon child removes the pid file when it ends.
Exit become_daemon(const Settings& settings, PidFile& pid_file, LogCopier& copier) {
    std::filesystem::create_directories(settings.data_dir);
    if (Exit status = check_pid_file(settings)) return status;
    if (Exit status = fork_with_pid_file(settings)) return status;
    pid_file.remove = true;
    // A session of its own first, so the log copier started next is not
    // in the launching terminal's; then the error file, so that every
    // failure from here on is in it (the launching parent repeats it on its
    // own standard error).
    if (Exit status = new_session()) return status;
    redirect_standard_streams(settings, copier);
    if (Exit status = enter_work_dir(settings.work_dir)) return status;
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
    if (rc != 0) Torvi::Diagnostico() << "main: sem_wait() error";

    service->stop();
    service.reset();
    return 0;
}

} // namespace

namespace {

int run_steps(int argc, char** argv, const Settings& settings, const Factory& factory, PidFile& pid_file,
              LogCopier& copier) {
    try {
        const po::options_description options = command_line_options();
        const po::variables_map vm = parse_command_line(argc, argv, options);
        if (vm.count("help")) {
            std::cout << options << "\n";
            return 0;
        }
        if (vm.count("daemonize")) {
            if (Exit status = become_daemon(settings, pid_file, copier)) return *status;
        } else {
            copy_journal_to_error_file(settings, copier);
        }
        if (Exit status = install_signal_handlers()) return *status;
        return serve(settings.data_dir, factory);
    } catch (const std::exception& e) {
        return start_failed(std::string("main: ") + e.what());
    }
}

} // namespace

int run(int argc, char** argv, const Settings& settings, const Factory& factory) {
    ::umask(static_cast<mode_t>(settings.umask));
    PidFile pid_file(settings.pid_file);
    int status;
    {
        // Ends before the pid file goes, so the copier still gets what the
        // other steps write.
        LogCopier copier;
        status = run_steps(argc, argv, settings, factory, pid_file, copier);
    }
    // A failed start reaches the launching command only now that the error
    // file holds its reason: whoever reads the file when the command ends
    // finds it there.
    if (!failure_report.empty()) send_start_report(failure_report);
    return status;
}

}} // namespace Torvi::Daemon
