/*
 * Each byte goes both into the unmarshaller and into the pending buffer. When the unmarshaller
 * completes a frame, the pending bytes before its last `count` bytes come out as noise, then the
 * frame itself, and both buffers are reset. Noise that reaches MAX_NOISE bytes ahead of a partial
 * frame is emitted early.
 */
#include "tools/upssim/frame_reader.hpp"

namespace QEL {
namespace UPSSim {

using UPS::Protocol::Bytes;

std::vector<Trecho> FrameReader::feed(const std::uint8_t* data, std::size_t size)
{
    std::vector<Trecho> out;
    for (std::size_t i = 0; i < size; ++i) {
        pending_.push_back(data[i]);
        if (unmarshaller_.process(data[i])) {
            const std::size_t n = static_cast<std::size_t>(unmarshaller_.count());
            // Example: 7 pending bytes with a 5-byte frame completed give one 2-byte noise piece,
            // then the 5-byte frame.
            if (pending_.size() > n)
                out.push_back(Trecho{false, Bytes(pending_.begin(), pending_.end() - n)});
            out.push_back(Trecho{true, Bytes(unmarshaller_.buffer(), unmarshaller_.buffer() + n)});
            unmarshaller_.reset();
            pending_.clear();
            continue;
        }
        // The bytes of an unfinished frame are the last `count` ones.
        const std::size_t partial = static_cast<std::size_t>(unmarshaller_.count());
        if (pending_.size() - partial >= MAX_NOISE) {
            out.push_back(Trecho{false, Bytes(pending_.begin(), pending_.end() - partial)});
            pending_.erase(pending_.begin(), pending_.end() - partial);
        }
    }
    return out;
}

std::vector<Trecho> FrameReader::flush()
{
    std::vector<Trecho> out;
    if (!pending_.empty())
        out.push_back(Trecho{false, pending_});
    pending_.clear();
    unmarshaller_.reset();
    return out;
}

Bytes payload_of(const Bytes& frame)
{
    // Fewer than four bytes cannot hold the two leading and two trailing bytes, so the payload is
    // empty.
    if (frame.size() < 4)
        return Bytes();
    return Bytes(frame.begin() + 2, frame.end() - 2);
}

} // namespace UPSSim
} // namespace QEL
