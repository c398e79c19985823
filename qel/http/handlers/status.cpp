#include "qel/http/handlers/status.hpp"

#include <sstream>

#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/leitura.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/historico.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/painel.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/diagnostico_link.hpp"
#include "torvi/template.hpp"
#include "torvi/texto.hpp"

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
            const int intervalo = Historico::parametro_inteiro(params, "intervalo", 10);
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
    const Painel painel = manager().diagnostico_link().painel();
    if (!conectado) {
        // The notice, then why: what the link last found wrong with the port.
        std::string pagina = "<h1>Status atual</h1>\n<div style=\"font-weight: bold;\">\n"
                             "Equipamento est\xe1 desconectado !\n</div>\n";
        if (painel.porta && painel.porta->falha())
            pagina += "<p class=\"diagnostico\" id=\"diagnostico_porta\">" +
                      texto_pagina(Torvi::Texto::para_latin1(painel.porta->texto())) + "</p>\n";
        pagina += tabela_quadros(painel);
        send_with_layout(session, pagina);
        return;
    }
    page.get_stream("QUADROS") << tabela_quadros(painel);
    send_with_layout(session, page, {"jquery", "jquery.timers", "status"});
}

}}} // namespace QEL::HTTP::Handlers
