#ifndef QEL_UPS_PROTOCOL_BYTES_HPP
#define QEL_UPS_PROTOCOL_BYTES_HPP

#include <cstdint>
#include <vector>

namespace QEL {
namespace UPS {
namespace Protocol {

// A payload or a whole frame as it travels on the serial line.
using Bytes = std::vector<std::uint8_t>;

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
