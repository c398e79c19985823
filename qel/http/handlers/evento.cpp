#include "qel/http/handlers/evento.hpp"

#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

void Evento::handle(Session& session) {
    const int id = find_param(session.get_request_params(), "id", 0);
    DB::Model::Evento evento;
    try {
        manager().mapper().load_first(evento, id);
    } catch (const DB::Exception&) {
        send_no_record_message(session, "Evento de dados");
        return;
    }
    Torvi::Template page("web/views/evento.html");
    campos_evento(page, evento);
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
