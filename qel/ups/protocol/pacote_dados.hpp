#ifndef QEL_UPS_PROTOCOL_PACOTE_DADOS_HPP
#define QEL_UPS_PROTOCOL_PACOTE_DADOS_HPP

#include "qel/db/model/evento.hpp"
#include "qel/ups/protocol/pacote.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// Data packet ('D'): the present readings and status flags.
class PacoteDados : public Pacote {
public:
    using Pacote::Pacote;
    virtual ~PacoteDados() = default;

    // The reading as a record: id, tipo and references null, created_at the
    // local time of decoding; fields the generation does not report stay
    // null.
    virtual DB::Model::Evento get_evento() const = 0;
};

// Generation 10, 9 bytes. Reports neither temperature, charger current,
// mains failure, bypass nor charger state.
class PacoteDados10 : public PacoteDados {
public:
    using PacoteDados::PacoteDados;
    DB::Model::Evento get_evento() const override;
};

// Generation 20, 17 bytes. The overload flag is not on the wire: it is
// derived from a load of 105 % or more.
class PacoteDados20 : public PacoteDados {
public:
    using PacoteDados::PacoteDados;
    DB::Model::Evento get_evento() const override;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
