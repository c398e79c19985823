#ifndef QEL_TOOLS_UPSSIM_FRAME_READER_HPP
#define QEL_TOOLS_UPSSIM_FRAME_READER_HPP

// Splits whatever arrives on the line, in chunks of any size, into valid
// frames and the bytes between them, so the receive log shows both.

#include "qel/ups/protocol/bytes.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include <cstddef>
#include <vector>

namespace QEL {
namespace UPSSim {

struct Trecho {
    bool quadro = false; // a valid frame; otherwise bytes that belong to none
    UPS::Protocol::Bytes bytes;
};

class FrameReader {
public:
    // Bytes outside frames are held back until the next frame or flush(), so
    // the result does not depend on how the stream was chunked (apart from
    // very long runs of noise, cut every MAX_NOISE bytes).
    std::vector<Trecho> feed(const std::uint8_t* data, std::size_t size);
    // Whatever is pending, as noise (an unfinished frame included).
    std::vector<Trecho> flush();

    static constexpr std::size_t MAX_NOISE = 256;

private:
    UPS::Protocol::SerialPacketUnmarshaller unmarshaller_;
    UPS::Protocol::Bytes pending_;
};

// The payload of a complete frame: without FF, length, checksum and FE.
UPS::Protocol::Bytes payload_of(const UPS::Protocol::Bytes& frame);

} // namespace UPSSim
} // namespace QEL

#endif
