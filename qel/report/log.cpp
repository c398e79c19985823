/*
 * Lists log entries as a two-column table, writing each one's timestamp and its stored message as
 * they are.
 */
#include "qel/report/log.hpp"

#include <ostream>

#include "qel/db/model/log.hpp"
#include "qel/report/localization.hpp"
#include "qel/report/tabela.hpp"

namespace QEL { namespace Report {

void Log::print(std::ostream& os, const std::vector<DB::Model::Log>& logs) {
    Utils::configure_localization(os);
    Tabela::begin_data_texto(os, "Mensagem");
    for (const DB::Model::Log& log : logs) Tabela::row_data_texto(os, log.created_at, log.mensagem.value());
    Tabela::end_data_texto(os);
}

}} // namespace QEL::Report
