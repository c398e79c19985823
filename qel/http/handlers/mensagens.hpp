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

// The whole page (layout included) of an answer that is not a success: a
// title for the status and the text (ISO-8859-1, escaped here), or the
// status's own explanation when the text is only its English reason. For
// the web server's error_page option.
std::string pagina_de_erro(int status, const std::string& texto);

}}} // namespace QEL::HTTP::Handlers
