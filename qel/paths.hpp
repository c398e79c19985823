#pragma once
#include <cstdlib>
#include <string>

#include "torvi/daemon.hpp"

// Fixed locations of both programs. QELUPS_DATA_DIR and QELUPS_WORK_DIR,
// when set and not empty, replace them, so tests and unprivileged
// demonstrations run anywhere.
namespace QEL { namespace Paths {

inline std::string from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : std::string(fallback);
}

inline std::string data_dir() { return from_env("QELUPS_DATA_DIR", "/var/lib/qelups"); }
inline std::string work_dir() { return from_env("QELUPS_WORK_DIR", "/usr/local/qel"); }

// Where a program of the system keeps its pid and error files: the data
// directory, under the program's own name.
inline Torvi::Daemon::Settings daemon_settings(const std::string& program) {
    const std::string data = data_dir();
    Torvi::Daemon::Settings settings;
    settings.data_dir = data;
    settings.pid_file = data + "/" + program + ".pid";
    settings.error_file = data + "/" + program + ".err";
    settings.work_dir = work_dir();
    settings.process_name = program;
    return settings;
}

}} // namespace QEL::Paths
