#ifndef QEL_UPS_PROTOCOL_PACOTE_IDENTIDADE_HPP
#define QEL_UPS_PROTOCOL_PACOTE_IDENTIDADE_HPP

#include "qel/ups/protocol/bytes.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// Whether two response payloads carry the same identity: the same
// generation (payload length) and the same value in every bit the decoders
// read. Reserved bytes and flag bits nobody reads may differ.
bool mesma_identidade(const Bytes& a, const Bytes& b);

// Believes a response packet only when the UPS confirms it: when it carries
// the same identity as the response before it on the same line. A frame of
// line noise that happens to pass its checksum, or another device on the
// port, then never becomes a new device or a new configuration. The engine
// asks again at once when a response is not confirmed, so a real UPS is
// believed one round trip later. No I/O; one per line.
class ConfirmacaoIdentidade {
public:
    // True when `payload` (a response payload) confirms the previous one.
    // Either way it becomes the one the next response must match.
    bool confirma(const Bytes& payload);
    // A new line (the port was reopened): nothing said on it yet.
    void esquecer() { anterior_.clear(); }

private:
    Bytes anterior_;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
