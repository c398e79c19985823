#include "qel/http/handlers/dados.hpp"

#include <iomanip>
#include <optional>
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
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

const char* const titulo = "Log de Registro de Dados";


struct Filtro {
    std::string data_inicio;
    std::string data_fim;

    explicit Filtro(const Params& params)
        : data_inicio(find_param(params, "data_inicio", std::string())),
          data_fim(find_param(params, "data_fim", std::string())) {
        Historico::validar_datas(data_inicio, data_fim);
    }

    // Malformed dates fail here.
    DB::Conditions condicao(int equipamento_id) const {
        return Historico::condicao_dados(equipamento_id, data_inicio, data_fim);
    }
    // The same rows for the export's slices after the first, which start
    // below the end of the range anyway (see Historico::Fatias).
    DB::Conditions condicao_sem_fim(int equipamento_id) const {
        return Historico::condicao_dados(equipamento_id, data_inicio, std::string());
    }
};

} // namespace

void Dados::handle(Session& session) {
    const Params params = session.get_request_params();
    const Filtro filtro(params);
    const bool apagar = Historico::pedido_de_exclusao(session, params);

    // The device is only asked for its id; the controller's lock is let go
    // before any query, so the UPS link never waits for this page. Without
    // a connected UPS the last known device's history is shown.
    const auto equipamento = Historico::equipamento_historico(manager());
    if (!equipamento) {
        send_no_device_message(session, titulo);
        return;
    }
    const int equipamento_id = equipamento->id;
    // Every parameter is checked before anything is deleted.
    const int pagina = Historico::parametro_inteiro(params, "page", 1);
    const DB::Conditions condicao = filtro.condicao(equipamento_id);
    if (apagar) manager().mapper().execute("DELETE FROM evento WHERE tipo = 0");
    std::vector<DB::Model::Evento> eventos;
    const int total = Historico::ler_pagina(*manager().consultas().emprestar(), condicao, pagina, eventos);
    const int baterias = Historico::quantidade_baterias(manager(), equipamento_id);

    Torvi::Template page("web/views/dados.html");
    page.get_stream("AVISO_HISTORICO") << Historico::aviso_historico(*equipamento);
    std::ostream& linhas = page.get_stream("DADOS");
    linhas << std::fixed;
    Utils::configure_history_localization(linhas);
    linhas << std::setprecision(1);
    for (const auto& e : eventos) {
        // The id goes into a link: written without the locale's digit
        // grouping.
        linhas << "<tr><td>" << e.created_at << "</td><td>" << e.tensao_entrada.value() << "</td><td>"
               << e.tensao_saida.value() << "</td><td>" << "</td><td>" << e.carga.value() << "</td><td>"
               << e.tensao_bateria.value() * baterias << "</td><td>" << e.temperatura.value() << "</td><td>"
               << "<a href=\"/evento?id=" << std::to_string(e.id.value()) << "\">Detalhes</a>"
               << "</td></tr>" << "\n";
    }

    page.get_stream("VALOR_DATA_INICIO") << texto_pagina(filtro.data_inicio);
    page.get_stream("VALOR_DATA_FIM") << texto_pagina(filtro.data_fim);
    page.get_stream("PARAMS_CSV") << "data_inicio=" << url_encode(filtro.data_inicio)
                                  << "&data_fim=" << url_encode(filtro.data_fim);
    const std::string extra =
        "&data_inicio=" + url_encode(filtro.data_inicio) + "&data_fim=" + url_encode(filtro.data_fim);
    const std::string paginas = paginator("/dados", pagina, total, Historico::registros_por_pagina, extra);
    page.get_stream("PAGINATOR_1") << paginas;
    page.get_stream("PAGINATOR_2") << paginas;
    campo_alteracao(page, session);

    send_with_layout(session, page, {"jquery", "jquery.ui", "jquery.ui.i18n"}, {}, {"ui-lightness/jquery-ui"});
}

void DadosCsv::handle(Session& session) {
    const Params params = session.get_request_params();
    const Filtro filtro(params);

    const auto equipamento = Historico::equipamento_historico(manager());
    if (!equipamento) {
        send_no_device_message(session, titulo);
        return;
    }
    const int* equipamento_id = &equipamento->id;
    // A year of readings is about a million rows: they go out a slice at a
    // time instead of all being held in memory first. The first slice is
    // read before the headers go out, so a failing query still ends on the
    // error path.
    Historico::Fatias<DB::Model::Evento> fatias(manager().consultas(), filtro.condicao(*equipamento_id),
                                                filtro.condicao_sem_fim(*equipamento_id), Historico::registros_por_fatia);
    std::vector<DB::Model::Evento> fatia;
    fatias.proxima(fatia);
    const int baterias = Historico::quantidade_baterias(manager(), *equipamento_id);

    std::ostream& out = Historico::iniciar_csv(session);
    out << "Data/hora;Tens\xe3o de entrada (V);Tens\xe3o de sa\xed" "da (V);Freq. (Hz);Carga (%);"
           "Tens\xe3o da bateria (V);Temperatura (\xb0" "C)\n";
    do {
        for (const auto& e : fatia) {
            out << e.created_at << ';' << e.tensao_entrada.value() << ';' << e.tensao_saida.value() << ';' << ';'
                << e.carga.value() << ';' << e.tensao_bateria.value() * baterias << ';' << e.temperatura.value() << '\n';
        }
    } while (fatias.proxima(fatia));
}

}}} // namespace QEL::HTTP::Handlers
