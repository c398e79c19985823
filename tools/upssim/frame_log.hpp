#ifndef QEL_TOOLS_UPSSIM_FRAME_LOG_HPP
#define QEL_TOOLS_UPSSIM_FRAME_LOG_HPP

// One line per frame: "2025-06-01T12:00:00.123 FF 05 01 06 FE", or with a tag
// before the bytes for what is not a valid frame ("lixo", "danificado").
// Flushed per line so that tests can read it while the simulator runs.

#include "qel/ups/protocol/bytes.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace QEL {
namespace UPSSim {

class FrameLog {
public:
    FrameLog() = default;
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Truncates the file. Throws std::runtime_error when it cannot.
    void open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    // Stamped with the present time.
    void write(const UPS::Protocol::Bytes& bytes, const char* tag = nullptr);
    // Stamped with `when`: for a frame written to the line, the moment the
    // write began, so that the peer cannot have read it before its stamp
    // however late the simulator gets to log it.
    void write(std::chrono::system_clock::time_point when, const UPS::Protocol::Bytes& bytes,
               const char* tag = nullptr);

    // The line written for bytes at a given time (local time).
    static std::string format(std::chrono::system_clock::time_point when, const UPS::Protocol::Bytes& bytes,
                              const char* tag);

private:
    std::FILE* file_ = nullptr;
};

} // namespace UPSSim
} // namespace QEL

#endif
