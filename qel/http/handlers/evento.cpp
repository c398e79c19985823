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
#include "torvi/http/handler.hpp"
#include "torvi/template.hpp"

#include <Poco/Net/HTTPServerResponse.h>
#include <stdexcept>

namespace QEL { namespace HTTP { namespace Handlers {

void Evento::handle(Session& session) {
    const Params params = session.get_request_params();
    int id = 0;
    try {
        id = find_param(params, "id", 0);
    } catch (const std::logic_error&) {
        throw Torvi::HTTP::RequestError(400, "O par\xe2metro \"id\" deve ser o n\xfamero de um registro.");
    }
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
        session.response().setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        send_no_record_message(session, "Evento de dados");
        return;
    }
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
