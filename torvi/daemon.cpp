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
    po::store(po::parse_command_line(argc, argv, options), vm);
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

// The launching parent writes the child's pid to the pid file and ends
// (status 0); the child goes on, once the file is there.
Exit fork_with_pid_file(const std::string& pid_file) {
    std::cout.flush();
    std::cerr.flush();
    // The child waits until the parent has written the pid file, so a
    // child that fails at once still finds the file to remove.
    int written[2];
    if (::pipe(written) != 0) {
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
        {
            std::ofstream out(pid_file, std::ios::trunc);
            out << pid << "\n";
        }
        ::close(written[1]);
        return 0;
    }
    ::close(written[1]);
    char ignored;
    while (::read(written[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(written[0]);
    return std::nullopt;
}

// A session of its own, away from the terminal, in the working directory.
Exit detach(const std::string& work_dir) {
    ::umask(0);
    if (::setsid() < 0) {
        std::cerr << "main: setsid() error." << std::endl;
        return 1;
    }
    if (::chdir(work_dir.c_str()) != 0) {
        std::cerr << "main: chdir() error." << std::endl;
        return 1;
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
    if (Exit status = fork_with_pid_file(settings.pid_file)) return status;
    pid_file.remove = true;
    if (Exit status = detach(settings.work_dir)) return status;
    redirect_standard_streams(settings.error_file);
    return std::nullopt;
}

Exit install_signal_handlers() {
    if (::sem_init(&signal_semaphore, 0, 0) != 0) {
        std::cerr << "main: sem_init() error: " << errno << std::endl;
        return 1;
    }
    if (::signal(SIGTERM, signal_handler) == SIG_ERR || ::signal(SIGINT, signal_handler) == SIG_ERR) {
        std::cerr << "main: signal() error" << std::endl;
        return 1;
    }
    // A peer that closes its socket early must cost one request, not the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

// Builds the service, starts it, waits for SIGTERM/SIGINT, stops and
// destroys it.
int serve(const std::string& data_dir, const Factory& factory) {
    std::unique_ptr<Service> service = factory(data_dir);
    service->start();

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
        std::cerr << "main: " << e.what() << std::endl;
        return 1;
    }
}

}} // namespace Torvi::Daemon
