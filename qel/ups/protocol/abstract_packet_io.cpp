#include "qel/ups/protocol/abstract_packet_io.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

AbstractPacketIO::~AbstractPacketIO() = default;

} // namespace Protocol
} // namespace UPS
} // namespace QEL
