#pragma once
#include <cstdlib>
#include <string>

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

}} // namespace QEL::Paths
