#pragma once
#include <ostream>

namespace Torvi { class Template; }
namespace QEL { namespace DB { class BooleanField; } }
namespace QEL { namespace DB { namespace Model { class Evento; } } }

// One reading of the UPS as table rows of a page.
namespace QEL { namespace HTTP { namespace Handlers {

// Fills "ENTRADA", "SAIDA" and "BATERIA" (a state row where the flags
// tell one, then the measurements); the reading's device association is
// loaded if needed.
void campos_evento(Torvi::Template& page, DB::Model::Evento& evento);

// "sim", "indefinido" (null) or "não" (ISO-8859-1).
std::ostream& operator<<(std::ostream& out, const DB::BooleanField& value);

}}} // namespace QEL::HTTP::Handlers
