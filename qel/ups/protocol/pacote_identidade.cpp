#include "qel/ups/protocol/pacote_identidade.hpp"

#include <cstddef>
#include <cstdint>

namespace QEL {
namespace UPS {
namespace Protocol {

namespace {

// The bits of each byte that the response decoders read.
// Generation 10: type, model, two reserved bytes, battery count, flags
// (bits 0-3).
const std::uint8_t lidos10[6] = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x0F};
// Generation 20: type, model, board, firmware, reserved, battery count, six
// voltage settings, flags (bits 0-5), charger current.
const std::uint8_t lidos20[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF};

const std::uint8_t* lidos(std::size_t tamanho)
{
    if (tamanho == sizeof lidos10)
        return lidos10;
    if (tamanho == sizeof lidos20)
        return lidos20;
    return nullptr;
}

} // namespace

bool mesma_identidade(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return false;
    const std::uint8_t* mascara = lidos(a.size());
    if (!mascara)
        return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] & mascara[i]) != (b[i] & mascara[i]))
            return false;
    return true;
}

bool ConfirmacaoIdentidade::confirma(const Bytes& payload)
{
    const bool confirmada = !anterior_.empty() && mesma_identidade(anterior_, payload);
    anterior_ = payload;
    return confirmada;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
