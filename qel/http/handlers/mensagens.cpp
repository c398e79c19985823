/*
 * Builds message pages, each a heading and a bold block inside the site layout; the two specific
 * senders only supply fixed Portuguese texts to the general one.
 */
#include "qel/http/handlers/mensagens.hpp"

#include "qel/http/handlers/layout.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// The texts are ISO-8859-1, like the pages.

void send_error_message(Session& session, const std::string& title, const std::string& message) {
    // Title and message are inserted as they are, with no escaping, so callers pass text that is
    // already fit for the page.
    send_with_layout(session, "<h1>" + title + "</h1>\n" + "<div style=\"font-weight: bold;\">\n" + message +
                                  "\n</div>");
}

void send_no_record_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Registro n\xe3o encontrado.");
}

void send_no_device_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Equipamento est\xe1 desconectado !");
}

}}} // namespace QEL::HTTP::Handlers
