/*
 * Binds each field of a recipient's subscription to one event type to its column of
 * "evento_notificacao", the recipient as an association.
 */
#include "qel/db/model/evento_notificacao.hpp"

namespace QEL { namespace DB { namespace Model {

void EventoNotificacao::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("tipo_evento", &tipo_evento);
    proxy.map_assoc("destinatario_notificacao_id", &destinatario_notificacao_id);
}

}}} // namespace QEL::DB::Model
