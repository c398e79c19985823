#include "qel/http/handlers/evento.hpp"

#include "qel/db/mapper/consultas.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/leitura.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

void Evento::handle(Session& session) {
    const int id = find_param(session.get_request_params(), "id", 0);
    Torvi::Template page("web/views/evento.html");
    bool encontrado = true;
    {
        // The reading's device is loaded through the same lent connection
        // while the page is filled; the connection goes back before the
        // page is sent.
        auto leitura = manager().consultas().emprestar();
        DB::Model::Evento evento;
        try {
            leitura->load_first(evento, id);
        } catch (const DB::Exception&) {
            encontrado = false;
        }
        if (encontrado) campos_evento(page, evento);
    }
    if (!encontrado) {
        send_no_record_message(session, "Evento de dados");
        return;
    }
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
