#ifndef QEL_UPS_PROTOCOL_SERIAL_PACKET_UNMARSHALLER_HPP
#define QEL_UPS_PROTOCOL_SERIAL_PACKET_UNMARSHALLER_HPP

#include <array>
#include <cstdint>

namespace QEL {
namespace UPS {
namespace Protocol {

// Recognises frames (see SerialPacketMarshaller) in a byte stream, one byte
// per call, without allocating. Damaged or truncated frames are dropped
// silently; a silent device is the I/O engine's business, not this one's.
//
// Usage by the owner: feed bytes with process(); when it returns true the
// complete frame is buffer()[0 .. count()), the payload being the count() - 4
// bytes from offset 2. Copy it out and call reset() before the next byte:
// while a frame is held every further byte is dropped.
//
// Quirks kept on purpose, because the device and the server agree on them:
// the byte that breaks a frame (bad end byte, checksum mismatch) is consumed
// by the reset and never re-examined as a start byte, even if it is FF; and a
// length byte of FF is taken as a length (a 255-byte frame).
class SerialPacketUnmarshaller {
public:
    static constexpr int BUFFER_SIZE = 256;

    // Stateless state objects, one instance each, reached via instance().
    class State {
    public:
        virtual void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const = 0;

    protected:
        constexpr State() = default;
        ~State() = default;
    };

    // Waits for the start byte FF.
    class InitialState : public State {
    public:
        static const InitialState& instance() { return instance_; }
        void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const override;

    private:
        constexpr InitialState() = default;
        static const InitialState instance_;
    };

    // Start byte seen; the next byte is the frame length (at least 4).
    class PacketStartedState : public State {
    public:
        static const PacketStartedState& instance() { return instance_; }
        void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const override;

    private:
        constexpr PacketStartedState() = default;
        static const PacketStartedState instance_;
    };

    // Collects payload and checksum bytes up to the byte before the end byte.
    class DataProcessingState : public State {
    public:
        static const DataProcessingState& instance() { return instance_; }
        void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const override;

    private:
        constexpr DataProcessingState() = default;
        static const DataProcessingState instance_;
    };

    // Expects FE, accepted only if the checksum holds.
    class WaitPacketEndState : public State {
    public:
        static const WaitPacketEndState& instance() { return instance_; }
        void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const override;

    private:
        constexpr WaitPacketEndState() = default;
        static const WaitPacketEndState instance_;
    };

    // A valid frame sits in the buffer; bytes are dropped until reset().
    class FinalState : public State {
    public:
        static const FinalState& instance() { return instance_; }
        void process(SerialPacketUnmarshaller& unmarshaller, std::uint8_t b) const override;

    private:
        constexpr FinalState() = default;
        static const FinalState instance_;
    };

    // Why the last byte given to process() dropped a frame under way.
    enum class Rejeicao { Nenhuma, Comprimento, Checksum, ByteFinal };

    SerialPacketUnmarshaller();

    // Hands b to the current state; true exactly when a complete,
    // checksum-valid frame is now in the buffer.
    bool process(std::uint8_t b);

    // Back to InitialState with an empty buffer.
    void reset();

    // Stores b at position count and increments count while count <= 254;
    // later bytes are dropped. Returns the new count.
    std::int32_t append_char(std::uint8_t b);

    // Sum of buffer bytes 1 .. L-3 (length byte and payload) modulo 256
    // compared with buffer byte L-2, L being the expected length; false when
    // L < 2.
    bool verify_checksum() const;

    const std::uint8_t* buffer() const { return buffer_.data(); }
    std::int32_t count() const { return count_; }
    std::int32_t expected_length() const { return expected_length_; }
    const State& state() const { return *state_; }
    // Set by the byte that broke a frame (a length below 4, a bad end byte,
    // a checksum mismatch), cleared by the next call of process().
    Rejeicao rejeicao() const { return rejeicao_; }

private:
    const State* state_;
    std::array<std::uint8_t, BUFFER_SIZE> buffer_;
    std::int32_t count_;
    std::int32_t expected_length_;
    Rejeicao rejeicao_ = Rejeicao::Nenhuma;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
