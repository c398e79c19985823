/*
 * Writes measurement rows as a bordered table with a two-row heading, then one formatted row per
 * event.
 */
#include "qel/report/dados.hpp"

#include <iomanip>
#include <ostream>

#include "qel/db/model/evento.hpp"
#include "qel/report/localization.hpp"
#include "qel/report/tabela.hpp"

namespace QEL { namespace Report {

const Dados::Widths Dados::widths{15, 7, 7, 7, 7, 7, 7};

void Dados::print(std::ostream& os, const std::vector<DB::Model::Evento>& eventos) {
    Utils::configure_localization(os);
    os << std::fixed;
    // Tabela takes a vector, so the fixed array of widths is copied into one.
    const std::vector<int> columns(widths.begin(), widths.end());
    const std::string line = Tabela::border(columns);
    os << line << std::endl;
    Tabela::heading(os, columns, {"Data", "Tensao", "Tensao", "Freq.", "Carga", "Tensao", "Temper."});
    Tabela::heading(os, columns, {"", "entrada", "saida", "", "", "bateria", ""});
    os << line << std::endl;
    for (const DB::Model::Evento& evento : eventos) print_evento_simplificado(os, evento, widths);
    os << line << std::endl;
}

void Dados::print_evento_simplificado(std::ostream& os, const DB::Model::Evento& evento,
                                      const Widths& column_widths) {
    os << std::right << "|" << evento.created_at;
    // Precision 1 is set again on every row, because the temperature column leaves the stream at
    // precision 0. In fixed notation, 127.36 prints as 127.4, right-aligned in 7 columns, with the
    // locale's decimal mark.
    os << std::setprecision(1);
    os << "|" << std::setw(column_widths[1]) << evento.tensao_entrada.value();
    os << "|" << std::setw(column_widths[2]) << evento.tensao_saida.value();
    // The frequency column is always blank, padded to its width.
    os << "|" << std::setw(column_widths[3]) << " ";
    os << "|" << std::setw(column_widths[4]) << evento.carga.value();
    os << "|" << std::setw(column_widths[5]) << evento.tensao_bateria.value();
    os << "|" << std::setw(column_widths[6]) << std::setprecision(0) << evento.temperatura.value();
    os << "|" << std::endl;
}

}} // namespace QEL::Report
