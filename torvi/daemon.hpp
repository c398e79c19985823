#pragma once
#include <functional>
#include <memory>
#include <string>

namespace Torvi { namespace Daemon {

// What the entry point builds, starts, and stops when SIGTERM/SIGINT arrives.
class Service {
public:
    virtual ~Service() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

struct Settings {
    std::string data_dir;      // created in daemon mode, handed to the factory
    std::string pid_file;
    std::string error_file;    // standard streams of the daemon, appended
    std::string work_dir;      // working directory of the daemon
    std::string process_name;  // checked against a pid file's process
    // The file mode creation mask, set first thing, before any file or
    // child process: what the program and what it runs create is never
    // open to everyone.
    unsigned umask = 022;
};

using Factory = std::function<std::unique_ptr<Service>(const std::string& data_dir)>;

// The whole life of a daemon program, in these steps: the umask; the command
// line (--daemonize, --help: the options, status 0); in daemon mode, the pid file check, the fork (the
// parent writes the pid file and returns 0), the detachment (setsid,
// working directory) and the standard streams sent to the error file; the
// termination handlers; then serving: build, start, wait for SIGTERM or
// SIGINT, stop and destroy. Returns the exit status; any exception is
// reported as "main: " and its text, with status 1.
int run(int argc, char** argv, const Settings& settings, const Factory& factory);

// True when the pid file names a live process other than the caller that
// runs the program `process_name` (a pid left by a daemon that died, or
// reused by another program after a reboot, is not a running service).
bool pid_file_names_running_process(const std::string& pid_file,
                                    const std::string& process_name);

}} // namespace Torvi::Daemon
