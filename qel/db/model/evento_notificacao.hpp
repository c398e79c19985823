#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

class DestinatarioNotificacao;

// One event type a recipient subscribes to.
class EventoNotificacao {
public:
    static const char* table_name() { return "evento_notificacao"; }

    NumericField<int> id;
    NumericField<int> tipo_evento; // a QEL::UPS::Types::TipoEvento
    Association<DestinatarioNotificacao> destinatario_notificacao_id;

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
