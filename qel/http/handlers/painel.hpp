#pragma once
#include <string>

#include "qel/ups/diagnostico_link.hpp"

// The state of the UPS at a glance, as page fragments (ISO-8859-1): the
// banner of every page, the home page's state block, the rejected-frame
// table of the status page.
namespace QEL { namespace HTTP { namespace Handlers {

using Painel = UPS::DiagnosticoLink::Painel;

// A strip with id "faixa_estado": class "faixa alarme" and one line per
// alarm (communication lost with the reason, mains failure, low battery,
// overload, bypass) when any is on, else class "faixa normal"; both with the
// time of the last reading.
std::string faixa_estado(const Painel& painel);

// The home page's block: connected or not (with the reason), the alarms or
// "normal", the time of the last reading.
std::string bloco_estado(const Painel& painel);

// A table of the frames dropped on the line, by reason, with the total.
std::string tabela_quadros(const Painel& painel);

}}} // namespace QEL::HTTP::Handlers
