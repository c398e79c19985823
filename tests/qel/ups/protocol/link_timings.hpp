#pragma once
// Short engine periods and error capture shared by the link tests.
#include <chrono>
#include <functional>
#include <string>

#include "qel/ups/protocol/basic_packet_io.hpp"
#include "qel/ups/protocol/exception.hpp"

namespace QEL {
namespace Tests {

// Short periods, so that the tests do not wait for the real ones. Pacing
// keeps its real value: it is what the pacing test measures.
inline UPS::Protocol::BasicPacketIO::Timings fast()
{
    using namespace std::chrono_literals;
    UPS::Protocol::BasicPacketIO::Timings t;
    t.reopen = 200ms;
    t.silence = 400ms;
    t.probe = 150ms;
    t.pacing = 200ms;
    t.ack = 700ms;
    return t;
}

inline UPS::Protocol::BasicPacketIO::Timings without_silence()
{
    using namespace std::chrono_literals;
    UPS::Protocol::BasicPacketIO::Timings t = fast();
    t.silence = 60s;
    return t;
}

// The protocol error's text, or "(no exception)".
inline std::string protocol_error(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UPS::Protocol::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace Tests
} // namespace QEL
