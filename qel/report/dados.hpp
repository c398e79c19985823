#pragma once
#include <array>
#include <iosfwd>
#include <vector>

namespace QEL { namespace DB { namespace Model {
class Evento;
}}} // namespace QEL::DB::Model

namespace QEL { namespace Report {

// Data rows as a bordered table: timestamp, input and output voltage, an
// empty frequency column, load, battery voltage and temperature, without
// units. Numbers wider than their column push the rest of the row right.
class Dados {
public:
    // Timestamp, then the six value columns.
    using Widths = std::array<int, 7>;
    static const Widths widths; // 15, 7, 7, 7, 7, 7, 7

    // Localises the stream and sets fixed notation, then writes the table in
    // vector order.
    static void print(std::ostream& os, const std::vector<DB::Model::Evento>& eventos);

    // One row, values right-aligned in `column_widths` (the timestamp column
    // is not padded: a timestamp is always 15 characters). Expects the stream
    // prepared as print() does it: fixed notation and localised.
    static void print_evento_simplificado(std::ostream& os, const DB::Model::Evento& evento,
                                          const Widths& column_widths);
};

}} // namespace QEL::Report
