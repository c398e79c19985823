/*
 * Writes one stamped line per frame to a text file. open() truncates the file, and write() stamps
 * the line either with the present time or with a given one, then flushes it. format() builds the
 * line from local time to the millisecond, an optional tag and the bytes in hex. Any write before
 * a successful open() is skipped without error.
 */
#include "tools/upssim/frame_log.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace QEL {
namespace UPSSim {

FrameLog::~FrameLog()
{
    if (file_)
        std::fclose(file_);
}

void FrameLog::open(const std::string& path)
{
    // The new file is opened before the old one is closed, so a failed open leaves the previous
    // log in use.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (file_)
        std::fclose(file_);
    file_ = f;
}

void FrameLog::write(const UPS::Protocol::Bytes& bytes, const char* tag)
{
    write(std::chrono::system_clock::now(), bytes, tag);
}

void FrameLog::write(std::chrono::system_clock::time_point when, const UPS::Protocol::Bytes& bytes, const char* tag)
{
    if (!file_)
        return;
    const std::string line = format(when, bytes, tag);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

std::string FrameLog::format(std::chrono::system_clock::time_point when, const UPS::Protocol::Bytes& bytes,
                             const char* tag)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    // The milliseconds are what to_time_t dropped: 12:00:00.123 gives secs for 12:00:00 and millis
    // 123. The value is clamped at 0 below in case the conversion rounded the seconds up past
    // `when`.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::system_clock::from_time_t(secs))
            .count();
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string line = stamp;
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(millis < 0 ? 0 : millis));
    line += buf;
    if (tag) {
        line += ' ';
        line += tag;
    }
    if (!bytes.empty()) {
        line += ' ';
        line += UPS::Protocol::hex_texto(bytes);
    }
    return line;
}

} // namespace UPSSim
} // namespace QEL
