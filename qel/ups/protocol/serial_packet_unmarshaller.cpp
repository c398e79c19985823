/*
 * Frames are recognised by a state machine. process() passes each byte to the current stateless
 * state object, which changes the unmarshaller's buffer, count, expected length and state. The
 * unmarshaller records a rejection reason when a frame breaks. FinalState holds a finished frame
 * until the owner calls reset().
 */
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include "qel/ups/protocol/serial_packet_marshaller.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

using U = SerialPacketUnmarshaller;

// constexpr constructors make these constant-initialised, so they are usable
// from any other static initialiser.
const U::InitialState U::InitialState::instance_{};
const U::PacketStartedState U::PacketStartedState::instance_{};
const U::DataProcessingState U::DataProcessingState::instance_{};
const U::WaitPacketEndState U::WaitPacketEndState::instance_{};
const U::FinalState U::FinalState::instance_{};

SerialPacketUnmarshaller::SerialPacketUnmarshaller()
    : state_(&InitialState::instance()), buffer_{}, count_(0), expected_length_(0)
{
}

bool SerialPacketUnmarshaller::process(std::uint8_t b)
{
    // Cleared on every byte, so rejeicao() only ever describes the latest byte.
    rejeicao_ = Rejeicao::Nenhuma;
    state_->process(*this, b);
    return state_ == &FinalState::instance();
}

void SerialPacketUnmarshaller::reset()
{
    count_ = 0;
    expected_length_ = 0;
    state_ = &InitialState::instance();
}

std::int32_t SerialPacketUnmarshaller::append_char(std::uint8_t b)
{
    // Only indices 0 to 254 are written, so count stops at 255.
    if (count_ <= BUFFER_SIZE - 2) {
        buffer_[count_] = b;
        ++count_;
    }
    return count_;
}

bool SerialPacketUnmarshaller::verify_checksum() const
{
    const std::int32_t length = expected_length_;
    if (length < 2)
        return false;
    std::uint8_t sum = 0;
    // For FF 05 00 05 FE, L is 5. The loop sums bytes 1 and 2 (05 + 00 = 5) and compares the sum
    // with byte 3, which is 05.
    for (std::int32_t i = 1; i <= length - 3; ++i)
        sum = static_cast<std::uint8_t>(sum + buffer_[i]);
    return sum == buffer_[length - 2];
}

void U::InitialState::process(U& u, std::uint8_t b) const
{
    if (b == SerialPacketMarshaller::START) {
        u.append_char(b);
        u.state_ = &PacketStartedState::instance();
    }
}

void U::PacketStartedState::process(U& u, std::uint8_t b) const
{
    // A length below 4 cannot hold the start, length, checksum and end bytes. The reset consumes
    // this byte, so it is never looked at again as a start byte.
    if (b < 4) {
        u.reset();
        u.rejeicao_ = Rejeicao::Comprimento;
        return;
    }
    u.expected_length_ = b;
    u.append_char(b);
    u.state_ = &DataProcessingState::instance();
}

void U::DataProcessingState::process(U& u, std::uint8_t b) const
{
    // With L = 5, the payload byte brings count to 3 and the checksum byte brings it to 4, which
    // equals L - 1. The next byte must then be the end byte.
    if (u.append_char(b) >= u.expected_length_ - 1)
        u.state_ = &WaitPacketEndState::instance();
}

void U::WaitPacketEndState::process(U& u, std::uint8_t b) const
{
    if (b == SerialPacketMarshaller::END && u.verify_checksum()) {
        // The end byte is stored only after the check, so count reaches L exactly when a frame is
        // accepted.
        u.append_char(b);
        u.state_ = &FinalState::instance();
    } else {
        u.reset();
        u.rejeicao_ = b != SerialPacketMarshaller::END ? Rejeicao::ByteFinal : Rejeicao::Checksum;
    }
}

// Drops every byte until the owner calls reset().
void U::FinalState::process(U&, std::uint8_t) const {}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
