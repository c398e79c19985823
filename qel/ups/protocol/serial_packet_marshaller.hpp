#ifndef QEL_UPS_PROTOCOL_SERIAL_PACKET_MARSHALLER_HPP
#define QEL_UPS_PROTOCOL_SERIAL_PACKET_MARSHALLER_HPP

#include "qel/ups/protocol/bytes.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// Wraps a payload into the frame used in both directions and by both
// generations:
//   FF, L = n + 4, payload (n bytes), checksum = (L + sum of payload) mod 256, FE
// Payload bytes are not escaped. The length is not checked: callers keep
// payloads within 251 bytes (what the server sends has at most 5).
class SerialPacketMarshaller {
public:
    static constexpr std::uint8_t START = 0xFF;
    static constexpr std::uint8_t END = 0xFE;

    static Bytes marshall(const Bytes& payload);
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
