#pragma once
#include "qel/db/mapper/record.hpp"
#include "qel/db/model/evento_notificacao.hpp"

namespace QEL { namespace DB { namespace Model {

// Where notices go: an e-mail address, a telephone number or an SNMP trap
// receiver, all in one table; each sender keeps the addresses that match its
// own pattern.
class DestinatarioNotificacao {
public:
    static const char* table_name() { return "destinatario_notificacao"; }

    NumericField<int> id;
    TextField endereco;
    // The event types this recipient is notified of, each at most once.
    Composite<EventoNotificacao> eventos_notificacao;

    void map_attributes(MapperProxy& proxy);

    // Subscribe to an event type; nothing happens when already subscribed.
    // Throws "Composing object does not yet exist in database" for a
    // recipient that is not stored.
    void add_evento_notificacao(int tipo);
    // Unsubscribe; nothing happens when not subscribed.
    void remove_evento_notificacao(int tipo);
    // True when subscribed to that type (loads the list first).
    bool has_evento_notificacao(int tipo);
};

}}} // namespace QEL::DB::Model
