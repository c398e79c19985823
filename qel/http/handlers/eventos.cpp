#include "qel/http/handlers/eventos.hpp"

#include <ostream>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/consultas.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/historico.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/paginator.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/types.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

const char* const titulo = "Log de Eventos";


const char* texto_do_tipo(const DB::Model::Evento& evento) {
    return UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(evento.tipo.value()));
}

} // namespace

void Eventos::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string tipo_evento = find_param(params, "tipo_evento", std::string());
    const bool apagar = Historico::pedido_de_exclusao(session, params);
    if (apagar && !autorizar_alteracao(session, params)) return;

    // Only the device's id is taken under the controller's lock (see Dados).
    const std::optional<int> equipamento_id = Historico::equipamento_conectado(manager());
    if (!equipamento_id) {
        send_no_device_message(session, titulo);
        return;
    }
    // Every parameter is checked before anything is deleted; a type that is
    // not an integer fails here.
    const int pagina = find_param(params, "page", 1);
    const DB::Conditions condicao = Historico::condicao_eventos(*equipamento_id, tipo_evento);
    if (apagar) manager().mapper().execute("DELETE FROM evento WHERE tipo <> 0");
    std::vector<DB::Model::Evento> eventos;
    const int total = Historico::ler_pagina(*manager().consultas().emprestar(), condicao, pagina, eventos);

    Torvi::Template page("web/views/eventos.html");
    const bool filtrado = !tipo_evento.empty();
    const int selecionado = filtrado ? to_int(tipo_evento) : 0;
    std::ostream& opcoes = page.get_stream("OPTIONS_TIPO_EVENTO");
    // Every kind of event, "Potencia excessiva" (the last) included.
    for (int i = UPS::Types::FALHA_COMUNICACAO; i <= UPS::Types::POTENCIA_EXCESSIVA; ++i) {
        opcoes << "<option value=\"" << i << "\"" << (filtrado && i == selecionado ? " selected=\"selected\"" : "")
               << ">" << UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(i)) << "</option>";
    }

    std::ostream& linhas = page.get_stream("EVENTOS");
    Utils::configure_localization(linhas);
    for (const auto& e : eventos)
        linhas << "<tr><td>" << e.created_at << "</td><td>" << texto_do_tipo(e) << "</td></tr>" << "\n";

    page.get_stream("PARAMS_CSV") << "tipo_evento=" << url_encode(tipo_evento);
    const std::string paginas = paginator("/eventos", pagina, total, Historico::registros_por_pagina,
                                          "&tipo_evento=" + url_encode(tipo_evento));
    page.get_stream("PAGINATOR_1") << paginas;
    page.get_stream("PAGINATOR_2") << paginas;
    campo_alteracao(page, session);

    send_with_layout(session, page);
}

void EventosCsv::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string tipo_evento = find_param(params, "tipo_evento", std::string());

    const std::optional<int> equipamento_id = Historico::equipamento_conectado(manager());
    if (!equipamento_id) {
        send_no_device_message(session, titulo);
        return;
    }
    // In slices, like the readings' export: a history of events has no
    // bound either.
    const DB::Conditions condicao = Historico::condicao_eventos(*equipamento_id, tipo_evento);
    Historico::Fatias<DB::Model::Evento> fatias(manager().consultas(), condicao, condicao, Historico::registros_por_fatia);
    std::vector<DB::Model::Evento> fatia;
    fatias.proxima(fatia);
    // The first slice's texts are resolved before the headers go out, so
    // that a row of an unknown type there still ends on the error path; one
    // in a later slice ends the export where it stands.
    for (const auto& e : fatia) texto_do_tipo(e);

    std::ostream& out = Historico::iniciar_csv(session);
    out << "Data/hora;Mensagem\n";
    do {
        for (const auto& e : fatia) out << e.created_at << ';' << texto_do_tipo(e) << '\n';
    } while (fatias.proxima(fatia));
}

}}} // namespace QEL::HTTP::Handlers
