#include "qel/http/handlers/eventos.hpp"

#include <ostream>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/historico.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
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

    bool conectado = false;
    int pagina = 1;
    int total = 0;
    std::vector<DB::Model::Evento> eventos;
    {
        // Locked while the rows are read, released before the page is sent.
        auto atual = manager().controller().equipamento_atual();
        if (atual) {
            conectado = true;
            // Every parameter is checked before anything is deleted; a type
            // that is not an integer fails here.
            pagina = find_param(params, "page", 1);
            const DB::Conditions condicao = Historico::condicao_eventos(atual->id.value(), tipo_evento);
            DB::BasicORMapper& mapper = manager().mapper();
            if (apagar) mapper.execute("DELETE FROM evento WHERE tipo <> 0");
            total = Historico::ler_pagina(mapper, condicao, pagina, eventos);
        }
    }
    if (!conectado) {
        send_no_device_message(session, titulo);
        return;
    }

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

    bool conectado = false;
    std::vector<DB::Model::Evento> eventos;
    {
        // Locked for the reading only; the body may take long to send.
        auto atual = manager().controller().equipamento_atual();
        if (atual) {
            conectado = true;
            manager().mapper().load(eventos, Historico::condicao_eventos(atual->id.value(), tipo_evento),
                                    DB::OrderBy(Historico::ordem), DB::Limit());
        }
    }
    if (!conectado) {
        send_no_device_message(session, titulo);
        return;
    }

    // Resolve every text before the headers go out, so that a row of an
    // unknown type still ends on the error path.
    std::vector<const char*> textos;
    textos.reserve(eventos.size());
    for (const auto& e : eventos) textos.push_back(texto_do_tipo(e));

    std::ostream& out = Historico::iniciar_csv(session);
    out << "Data/hora;Mensagem\n";
    for (std::size_t i = 0; i < eventos.size(); ++i) out << eventos[i].created_at << ';' << textos[i] << '\n';
}

}}} // namespace QEL::HTTP::Handlers
