/*
 * Builds an outgoing frame by putting start, length, checksum and end bytes around a payload.
 */
#include "qel/ups/protocol/serial_packet_marshaller.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

Bytes SerialPacketMarshaller::marshall(const Bytes& payload)
{
    // A payload of {00} gives length 5 and the frame FF 05 00 05 FE.
    const auto length = static_cast<std::uint8_t>(payload.size() + 4);
    Bytes frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(START);
    frame.push_back(length);
    // The checksum starts from the length byte, so it covers that byte as well as the payload.
    std::uint8_t checksum = length;
    for (std::uint8_t b : payload) {
        frame.push_back(b);
        checksum = static_cast<std::uint8_t>(checksum + b);
    }
    frame.push_back(checksum);
    frame.push_back(END);
    return frame;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
