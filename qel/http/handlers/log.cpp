/*
 * Serves the activity log as a paged HTML table and as CSV. The page handler first carries out a
 * delete request. It then reads one page of records and the total count through Historico, and
 * writes the rows, the same paginator twice and the change field into the layout. The CSV handler
 * writes the records slice by slice from Historico::Fatias.
 */
#include "qel/http/handlers/log.hpp"

#include <ostream>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/log.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/historico.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/paginator.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using Registro = DB::Model::Log;

void Log::handle(Session& session) {
    const Params params = session.get_request_params();
    const int pagina = Historico::parametro_inteiro(params, "page", 1);
    // Deleting before reading means the page shown already reflects the cleared log.
    if (Historico::pedido_de_exclusao(session, params)) manager().mapper().execute("DELETE FROM log");
    std::vector<Registro> registros;
    // The returned total is the record count that the paginator uses to work out the number of
    // pages.
    const int total = Historico::ler_pagina(*manager().consultas().emprestar(), DB::Conditions(), pagina, registros);

    Torvi::Template page("web/views/log.html");
    std::ostream& linhas = page.get_stream("CONTENT");
    Utils::configure_history_localization(linhas);
    for (const auto& r : registros)
        linhas << "<tr><td>" << r.created_at << "</td><td>" << texto_pagina(r.mensagem.value())
               << "</td></tr>" << "\n";
    // The bar is built once and written into both the top and the bottom slot.
    const std::string paginas = paginator("/log", pagina, total, Historico::registros_por_pagina, "");
    page.get_stream("PAGINATOR_1") << paginas;
    page.get_stream("PAGINATOR_2") << paginas;
    campo_alteracao(page, session);

    send_with_layout(session, page);
}

void LogCsv::handle(Session& session) {
    Historico::Fatias<Registro> fatias(manager().consultas(), DB::Conditions(), DB::Conditions(), Historico::registros_por_fatia);
    std::vector<Registro> fatia;
    // The first slice is read before the response is started.
    fatias.proxima(fatia);

    std::ostream& out = Historico::iniciar_csv(session);
    out << "Data/hora;Mensagem\n";
    // The do-while writes the first slice once, whatever proxima returned for it, and continues
    // only while further slices arrive.
    do {
        for (const auto& r : fatia) out << r.created_at << ';' << Historico::campo_csv(r.mensagem.value()) << '\n';
    } while (fatias.proxima(fatia));
}

}}} // namespace QEL::HTTP::Handlers
