#include "qel/http/handlers/status.hpp"

#include <sstream>

#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/leitura.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

std::string Status::options_intervalo(int selecionado) {
    std::ostringstream out;
    for (int n : {2, 5, 10, 30, 60}) {
        out << "<option value=\"" << n << "\"" << (n == selecionado ? " selected=\"selected\"" : "") << ">";
        if (n == 60)
            out << "1 minuto";
        else
            out << n << " segundos";
        out << "</option>\n";
    }
    return out.str();
}

void Status::handle(Session& session) {
    // The whole request is read before the device is locked: a client that
    // never finishes its body must not hold up the UPS link.
    const Params params = session.get_request_params();
    Torvi::Template page("web/views/status.html");
    bool conectado;
    {
        // The device cannot change while its reading is copied and rendered;
        // the lock is let go before anything is written to the client, so a
        // slow browser never holds up the UPS link.
        auto atual = manager().controller().equipamento_atual();
        conectado = static_cast<bool>(atual);
        if (conectado) {
            const int intervalo = find_param(params, "intervalo", 10);
            DB::Model::Evento evento = atual->evento_efetivo;
            if (evento.equipamento_id.foreign_key().is_null()) {
                // No reading since the UPS was identified: empty values, but
                // the battery count still comes from this device.
                evento.equipamento_id.set(*atual);
                evento.equipamento_id.set_mapper(&manager().mapper());
            }
            page.get_stream("OPTIONS_INTERVALO") << options_intervalo(intervalo);
            campos_evento(page, evento);
        }
    }
    if (!conectado) {
        send_no_device_message(session, "Status atual");
        return;
    }
    send_with_layout(session, page, {"jquery", "jquery.timers", "status"});
}

}}} // namespace QEL::HTTP::Handlers
