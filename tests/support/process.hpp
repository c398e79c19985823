#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qeltest {

// A program started for a test, its standard output and error captured in
// files (so a chatty child never blocks on a full pipe). Killed and reaped
// when the object goes if still running.
class Process {
public:
    // `env` entries are added to (or replace) the test's own environment;
    // an empty value removes the variable. `cwd` empty keeps the test's.
    // `stdin_path` empty reads /dev/null.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            const std::string& cwd = "", const std::string& stdin_path = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo) const;
    // Exit status (128 + signal number when killed), or nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();

    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

// Makes this process the reaper of orphaned descendants (daemons started by
// a test fork and leave their parent), so their exit can be awaited.
void become_subreaper();

// Waits for a process that is a child of this one (directly or adopted as
// subreaper) to exit; the exit status or nothing on timeout.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout);

// Polls `condition` until it holds or time runs out: at once, then after
// pauses growing from 1 ms to 25 ms.
bool wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the process has installed a handler for `signo` (read from
// /proc), so a test never signals a daemon that is still starting.
bool wait_signal_handler(pid_t pid, int signo,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

} // namespace qeltest
