/*
 * Collects everything a packet link emits into one ordered, timestamped event list, keeping
 * payloads and error codes in separate lists. attach connects one slot per signal, and every slot
 * appends under mutex_. Because of that, events_ and times_ always grow together and stay
 * index-aligned, and a payload is stored in the same locked step as its event name. The getters
 * return copies taken under the same lock, so a test can read while the link's thread still emits.
 */
#ifndef QEL_TESTS_UPS_PROTOCOL_SIGNAL_RECORDER_HPP
#define QEL_TESTS_UPS_PROTOCOL_SIGNAL_RECORDER_HPP

// Records what a packet link emits, in order, from whatever thread emits it.
// Declare it before the link, so that the link (which may emit while it
// stops) goes first.

#include "qel/ups/protocol/abstract_packet_io.hpp"
#include "qel/ups/protocol/bytes.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace QEL {
namespace Tests {

class SignalRecorder {
public:
    // Can be called for more than one link; all of them feed the same lists, in the order their
    // signals fire.
    void attach(UPS::Protocol::AbstractPacketIO& io)
    {
        connections_.emplace_back(io.timeout_signal.connect([this] { add("timeout"); }));
        connections_.emplace_back(io.connection_closed_signal.connect([this] { add("closed"); }));
        // The error and its "read_error" entry are appended under one lock, so a reader never sees
        // the event without its error code. The data and response slots below follow the same
        // rule.
        connections_.emplace_back(io.read_error_signal.connect([this](const std::error_code& error) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(error);
            push("read_error");
        }));
        connections_.emplace_back(io.pacote_dados_signal.connect([this](const UPS::Protocol::PacoteDados& p) {
            std::lock_guard<std::mutex> lock(mutex_);
            dados_.push_back(p.data());
            push("dados");
        }));
        connections_.emplace_back(
            io.pacote_resposta_signal.connect([this](const UPS::Protocol::PacoteResposta& p) {
                std::lock_guard<std::mutex> lock(mutex_);
                respostas_.push_back(p.data());
                push("resposta");
            }));
    }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // When each `event` was emitted, in order (steady clock).
    std::vector<std::chrono::steady_clock::time_point> times(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i] == event)
                out.push_back(times_[i]);
        return out;
    }
    // Counts on the copy returned by events(), so the lock is held only while copying, not while
    // counting.
    std::size_t count(const std::string& event) const
    {
        std::size_t n = 0;
        for (const auto& e : events())
            n += e == event;
        return n;
    }
    std::vector<UPS::Protocol::Bytes> dados() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return dados_;
    }
    std::vector<UPS::Protocol::Bytes> respostas() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return respostas_;
    }
    std::vector<std::error_code> errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    void add(const char* event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        push(event);
    }
    // With mutex_ held.
    void push(const char* event)
    {
        events_.push_back(event);
        times_.push_back(std::chrono::steady_clock::now());
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::chrono::steady_clock::time_point> times_; // one per event
    std::vector<UPS::Protocol::Bytes> dados_;
    std::vector<UPS::Protocol::Bytes> respostas_;
    std::vector<std::error_code> errors_;
    // Declared last, so it is destroyed first. Each scoped_connection disconnects its slot before
    // the mutex and lists go away, so no slot can run into a half-destroyed recorder.
    std::vector<boost::signals2::scoped_connection> connections_;
};

} // namespace Tests
} // namespace QEL

#endif
