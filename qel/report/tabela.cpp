/*
 * Draws bordered text tables: border() and heading() build the frame for any column widths, and
 * the data_texto functions use them with the fixed 15 and 47 widths. A table is written by calling
 * begin_data_texto, then row_data_texto once per entry, then end_data_texto.
 */
#include "qel/report/tabela.hpp"

#include <iomanip>
#include <ostream>

namespace QEL { namespace Report { namespace Tabela {

const std::vector<int> data_texto_widths{15, 47};

std::string border(const std::vector<int>& widths) {
    std::string line;
    // With widths {15, 47} this gives "+", 15 dashes, "+", 47 dashes and "+": 65 characters.
    for (int width : widths) line += "+" + std::string(static_cast<std::size_t>(width), '-');
    return line + "+";
}

void heading(std::ostream& os, const std::vector<int>& widths, const std::vector<const char*>& texts) {
    os << std::left;
    // texts[i] is read for each column, so texts must have at least as many entries as widths.
    for (std::size_t i = 0; i < widths.size(); ++i) os << "|" << std::setw(widths[i]) << texts[i];
    os << "|" << std::endl;
}

void begin_data_texto(std::ostream& os, const char* titulo) {
    const std::string line = border(data_texto_widths);
    os << line << std::endl;
    heading(os, data_texto_widths, {"Data", titulo});
    os << line << std::endl;
}

void row_data_texto(std::ostream& os, const DB::DateTimeField& created_at, const std::string& texto) {
    // The timestamp gets no setw, so its column lines up only when the field prints exactly 15
    // characters.
    os << "|" << created_at << "|" << std::left << std::setw(data_texto_widths[1]) << texto << "|" << std::endl;
}

void end_data_texto(std::ostream& os) { os << border(data_texto_widths) << std::endl; }

}}} // namespace QEL::Report::Tabela
