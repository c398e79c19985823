#pragma once
#include <iosfwd>
#include <vector>

namespace QEL { namespace DB { namespace Model {
class Evento;
}}} // namespace QEL::DB::Model

namespace QEL { namespace Report {

// Event rows as a bordered table of timestamp and event text, in vector
// order. The stream is localised first. A row whose tipo is outside 0-13
// stops the table there with the std::runtime_error of tipo_evento_text;
// the rows before it are already written.
class Eventos {
public:
    static void print(std::ostream& os, const std::vector<DB::Model::Evento>& eventos);
};

}} // namespace QEL::Report
