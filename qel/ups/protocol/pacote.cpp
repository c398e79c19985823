/*
 * Reads little-endian integers out of payloads and sorts each received payload into a data or a
 * response packet by its first byte and length. classificar_pacote creates at most one decoder
 * object, which later reads its fields through Pacote::Reader.
 */
#include "qel/ups/protocol/pacote.hpp"

#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include <stdexcept>

namespace QEL {
namespace UPS {
namespace Protocol {

// offset_ is first checked against the size because skip() can move it past the end. The remaining
// room is then computed as size minus offset, a subtraction that cannot wrap the way offset_ +
// count could. For size 6, offset 4 and count 2, the result is byte 4 plus byte 5 shifted left by
// 8.
std::uint32_t Pacote::Reader::read_int(std::size_t count)
{
    // Checked in every build: a payload of an unexpected length must never
    // make a decoder read beyond it.
    if (count > 4 || offset_ > data_.size() || count > data_.size() - offset_)
        throw std::logic_error("offset_ + count <= data_.size()");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint32_t>(data_[offset_ + i]) << (8 * i);
    offset_ += count;
    return value;
}

// Defaulted here, where PacoteDados and PacoteResposta are complete types, since the unique_ptr
// members need that to destroy them.
PacoteClassificado::PacoteClassificado() = default;
PacoteClassificado::PacoteClassificado(PacoteClassificado&&) noexcept = default;
PacoteClassificado& PacoteClassificado::operator=(PacoteClassificado&&) noexcept = default;
PacoteClassificado::~PacoteClassificado() = default;

namespace {

constexpr std::uint8_t TIPO_DADOS = 'D';
constexpr std::uint8_t TIPO_RESPOSTA = 'S';

} // namespace

PacoteClassificado classificar_pacote(const Bytes& payload)
{
    PacoteClassificado pacote;
    if (payload.empty())
        return pacote;
    // Only the length chooses the generation: a 'D' payload of 12 bytes, for example, leaves both
    // members empty.
    switch (payload[0]) {
    case TIPO_DADOS:
        if (payload.size() == 17)
            pacote.dados = std::make_unique<PacoteDados20>(payload);
        else if (payload.size() == 9)
            pacote.dados = std::make_unique<PacoteDados10>(payload);
        break;
    case TIPO_RESPOSTA:
        if (payload.size() == 14)
            pacote.resposta = std::make_unique<PacoteResposta20>(payload);
        else if (payload.size() == 6)
            pacote.resposta = std::make_unique<PacoteResposta10>(payload);
        break;
    default:
        break;
    }
    return pacote;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
