#ifndef QEL_UPS_PROTOCOL_PACKET_MATCHER_HPP
#define QEL_UPS_PROTOCOL_PACKET_MATCHER_HPP

#include "qel/ups/protocol/basic_packet_io.hpp"
#include "qel/ups/types.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QEL {
namespace UPS {
namespace Protocol {

// Waits for the packet that confirms a command. The engine emits packet
// signals while holding its dispatch mutex, and the waiter waits on that
// same mutex, so a confirmation cannot slip in between the flag test and
// the wait. The listener operators must therefore be called with the
// dispatch mutex held (as the engine's signals do).
//
// The engine connects a matcher through a slot that owns it (shared_ptr)
// and disconnects it when the wait ends, so a late emission never reaches a
// destroyed matcher.
class BasicPacketIO::PacketMatcher {
public:
    explicit PacketMatcher(std::mutex& dispatch_mutex) : dispatch_mutex_(dispatch_mutex) {}
    virtual ~PacketMatcher() = default;
    PacketMatcher(const PacketMatcher&) = delete;
    PacketMatcher& operator=(const PacketMatcher&) = delete;

    // Sets the flag and wakes the waiter. Dispatch mutex held by the caller.
    void notify();
    // Locks the dispatch mutex and waits until notified or `duration` has
    // passed; returns whether it was notified.
    bool timed_wait(std::chrono::steady_clock::duration duration);
    bool matched() const { return matched_; }

protected:
    std::mutex& dispatch_mutex() const { return dispatch_mutex_; }

private:
    bool matched_ = false;
    std::mutex& dispatch_mutex_;
    std::condition_variable condition_;
};

// Confirms a value command: a response packet reporting the value sent.
class BasicPacketIO::ComandoValorMatcher : public PacketMatcher {
public:
    ComandoValorMatcher(std::mutex& dispatch_mutex, Types::ComandoUPS comando, double valor);

    void operator()(const PacoteResposta& pacote);

    // Largest difference, exclusive, accepted as the same value: the charger
    // current travels in hundredths on the way in and in units of 0.03 A on
    // the way back, so it gets 0.04 A; volts are exact.
    static double tolerance(Types::ComandoUPS comando);

    // Copies the value the UPS reported last for this setting into `valor`
    // and returns true, or returns false when none was reported. Locks the
    // dispatch mutex.
    bool informado(double& valor) const;

private:
    Types::ComandoUPS comando_;
    double valor_;
    bool tem_informado_ = false;
    double informado_ = 0;
};

// Confirms an inverter command: a data packet with the inverter in the
// expected state (a packet that does not report the state does not count).
class BasicPacketIO::InversorMatcher : public PacketMatcher {
public:
    InversorMatcher(std::mutex& dispatch_mutex, bool modo_inversor);

    void operator()(const PacoteDados& pacote);

private:
    bool modo_inversor_;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
