#ifndef QEL_UPS_PROTOCOL_PACOTE_HPP
#define QEL_UPS_PROTOCOL_PACOTE_HPP

#include "qel/ups/protocol/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace QEL {
namespace UPS {
namespace Protocol {

// A payload received from the UPS, type letter included ('D' data, 'S'
// response). Offsets of the decoders count from that letter. Packets are
// immutable and decode on demand, so listeners that never ask for the
// records pay nothing.
class Pacote {
public:
    // Cursor over a payload: unsigned little-endian integers of 1-4 bytes.
    class Reader {
    public:
        Reader(const Bytes& data, std::size_t offset = 0) : data_(data), offset_(offset) {}

        // The next `count` bytes, first byte least significant; advances by
        // `count`. Reading past the end is a programming error (the
        // classification fixes every length) and throws std::logic_error
        // "offset_ + count <= data_.size()".
        std::uint32_t read_int(std::size_t count);

        void skip(std::size_t count) { offset_ += count; }
        std::size_t offset() const { return offset_; }

    private:
        const Bytes& data_;
        std::size_t offset_;
    };

    explicit Pacote(Bytes data) : data_(std::move(data)) {}

    const Bytes& data() const { return data_; }

protected:
    ~Pacote() = default;
    Pacote(const Pacote&) = default;
    Pacote& operator=(const Pacote&) = default;

    Bytes data_;
};

class PacoteDados;    // qel/ups/protocol/pacote_dados.hpp
class PacoteResposta; // qel/ups/protocol/pacote_resposta.hpp

// What a payload is: at most one of the two members is set. Both are empty
// for payloads the system does not know, which are dropped silently.
struct PacoteClassificado {
    std::unique_ptr<PacoteDados> dados;
    std::unique_ptr<PacoteResposta> resposta;

    PacoteClassificado();
    PacoteClassificado(PacoteClassificado&&) noexcept;
    PacoteClassificado& operator=(PacoteClassificado&&) noexcept;
    ~PacoteClassificado();

    bool empty() const { return !dados && !resposta; }
};

// Classifies a payload (the frame without start, length, checksum and end
// bytes) by its type letter and length:
//   'D' 17 bytes -> PacoteDados20      'D' 9 bytes -> PacoteDados10
//   'S' 14 bytes -> PacoteResposta20   'S' 6 bytes -> PacoteResposta10
// anything else, an empty payload included, -> nothing. Never throws except
// std::bad_alloc.
PacoteClassificado classificar_pacote(const Bytes& payload);

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
