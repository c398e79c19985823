/*
 * Lists events as a two-column table, with the timestamp and the text for each stored event type.
 */
#include "qel/report/eventos.hpp"

#include <ostream>

#include "qel/db/model/evento.hpp"
#include "qel/report/localization.hpp"
#include "qel/report/tabela.hpp"
#include "qel/ups/types.hpp"

namespace QEL { namespace Report {

void Eventos::print(std::ostream& os, const std::vector<DB::Model::Evento>& eventos) {
    Utils::configure_localization(os);
    Tabela::begin_data_texto(os, "Evento");
    for (const DB::Model::Evento& evento : eventos) {
        // The stored integer is cast straight to the enum, and tipo_evento_text gives its text.
        const char* texto =
            UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(evento.tipo.value()));
        Tabela::row_data_texto(os, evento.created_at, texto);
    }
    Tabela::end_data_texto(os);
}

}} // namespace QEL::Report
