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


// The event kind and the whole days a list or export is limited to, each
// checked as it is read: a malformed value ends the request with 400.
struct Filtro {
    std::string tipo_evento;
    std::string data_inicio;
    std::string data_fim;

    explicit Filtro(const Params& params)
        : tipo_evento(find_param(params, "tipo_evento", std::string())),
          data_inicio(find_param(params, "data_inicio", std::string())),
          data_fim(find_param(params, "data_fim", std::string())) {
        if (!tipo_evento.empty()) Historico::parametro_inteiro(params, "tipo_evento", 0);
        Historico::validar_datas(data_inicio, data_fim);
    }
    DB::Conditions condicao(int equipamento_id) const {
        return Historico::condicao_eventos(equipamento_id, tipo_evento, data_inicio, data_fim);
    }
    // For the export's slices after the first (see Historico::Fatias).
    DB::Conditions condicao_sem_fim(int equipamento_id) const {
        return Historico::condicao_eventos(equipamento_id, tipo_evento, data_inicio, std::string());
    }
    // The filter again, for the export link and the pages' links (the
    // dates only when given).
    std::string parametros() const {
        std::string p = "tipo_evento=" + url_encode(tipo_evento);
        if (!data_inicio.empty() || !data_fim.empty())
            p += "&data_inicio=" + url_encode(data_inicio) + "&data_fim=" + url_encode(data_fim);
        return p;
    }
};

const char* texto_do_tipo(const DB::Model::Evento& evento) {
    return UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(evento.tipo.value()));
}

} // namespace

void Eventos::handle(Session& session) {
    const Params params = session.get_request_params();
    const Filtro filtro(params);
    const std::string& tipo_evento = filtro.tipo_evento;
    const bool apagar = Historico::pedido_de_exclusao(session, params);

    // Only the device's id is taken under the controller's lock (see Dados);
    // without a connected UPS, the last known device's history.
    const auto equipamento = Historico::equipamento_historico(manager());
    if (!equipamento) {
        send_no_device_message(session, titulo);
        return;
    }
    // Every parameter is checked before anything is deleted.
    const int pagina = Historico::parametro_inteiro(params, "page", 1);
    const DB::Conditions condicao = filtro.condicao(equipamento->id);
    if (apagar) manager().mapper().execute("DELETE FROM evento WHERE tipo <> 0");
    std::vector<DB::Model::Evento> eventos;
    const int total = Historico::ler_pagina(*manager().consultas().emprestar(), condicao, pagina, eventos);

    Torvi::Template page("web/views/eventos.html");
    page.get_stream("AVISO_HISTORICO") << Historico::aviso_historico(*equipamento);
    page.get_stream("VALOR_DATA_INICIO") << texto_pagina(filtro.data_inicio);
    page.get_stream("VALOR_DATA_FIM") << texto_pagina(filtro.data_fim);
    const bool filtrado = !tipo_evento.empty();
    const int selecionado = filtrado ? to_int(tipo_evento) : 0;
    std::ostream& opcoes = page.get_stream("OPTIONS_TIPO_EVENTO");
    // Every kind of event, "Potencia excessiva" (the last) included.
    for (int i = UPS::Types::FALHA_COMUNICACAO; i <= UPS::Types::POTENCIA_EXCESSIVA; ++i) {
        opcoes << "<option value=\"" << i << "\"" << (filtrado && i == selecionado ? " selected=\"selected\"" : "")
               << ">" << UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(i)) << "</option>";
    }

    std::ostream& linhas = page.get_stream("EVENTOS");
    Utils::configure_history_localization(linhas);
    for (const auto& e : eventos)
        linhas << "<tr><td>" << e.created_at << "</td><td>" << texto_do_tipo(e) << "</td></tr>" << "\n";

    page.get_stream("PARAMS_CSV") << filtro.parametros();
    const std::string paginas =
        paginator("/eventos", pagina, total, Historico::registros_por_pagina, "&" + filtro.parametros());
    page.get_stream("PAGINATOR_1") << paginas;
    page.get_stream("PAGINATOR_2") << paginas;
    campo_alteracao(page, session);

    send_with_layout(session, page);
}

void EventosCsv::handle(Session& session) {
    const Params params = session.get_request_params();
    const Filtro filtro(params);

    const auto equipamento = Historico::equipamento_historico(manager());
    if (!equipamento) {
        send_no_device_message(session, titulo);
        return;
    }
    // In slices, like the readings' export: a history of events has no
    // bound either.
    Historico::Fatias<DB::Model::Evento> fatias(manager().consultas(), filtro.condicao(equipamento->id),
                                                filtro.condicao_sem_fim(equipamento->id),
                                                Historico::registros_por_fatia);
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
