#pragma once
#include <string>

#include "torvi/http/session.hpp"

// The message pages: a title and a bold text inside the layout.
namespace QEL { namespace HTTP { namespace Handlers {

void send_error_message(Torvi::HTTP::Session& session, const std::string& title, const std::string& message);
// "Registro não encontrado."
void send_no_record_message(Torvi::HTTP::Session& session, const std::string& title);
// "Equipamento está desconectado !"
void send_no_device_message(Torvi::HTTP::Session& session, const std::string& title);

}}} // namespace QEL::HTTP::Handlers
