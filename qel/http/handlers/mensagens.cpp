#include "qel/http/handlers/mensagens.hpp"

#include "qel/http/handlers/layout.hpp"

#include <sstream>

#include <Poco/Net/HTTPResponse.h>

#include "qel/http/handlers/escape.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// The texts are ISO-8859-1, like the pages.

void send_error_message(Session& session, const std::string& title, const std::string& message) {
    send_with_layout(session, "<h1>" + title + "</h1>\n" + "<div style=\"font-weight: bold;\">\n" + message +
                                  "\n</div>");
}

void send_no_record_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Registro n\xe3o encontrado.");
}

void send_no_device_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Equipamento est\xe1 desconectado !");
}

std::string pagina_de_erro(int status, const std::string& texto) {
    std::string titulo;
    std::string explicacao;
    switch (status) {
    case 400:
        titulo = "Pedido inv\xe1lido";
        explicacao = "O pedido n\xe3o p\xf4" "de ser atendido.";
        break;
    case 404:
        titulo = "P\xe1gina n\xe3o encontrada";
        explicacao = "O endere\xe7o pedido n\xe3o existe neste servidor. Use o menu acima.";
        break;
    case 408:
        titulo = "Tempo esgotado";
        explicacao = "O pedido n\xe3o chegou inteiro a tempo; tente de novo.";
        break;
    case 413:
        titulo = "Pedido grande demais";
        explicacao = "O pedido excede o tamanho que este servidor aceita.";
        break;
    case 500:
        titulo = "Erro interno do servidor";
        explicacao = "O pedido falhou no servidor; o motivo est\xe1 no arquivo de erros (qelupsserver.err).";
        break;
    default:
        titulo = "Erro " + std::to_string(status);
        explicacao = Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    }
    const bool so_motivo =
        texto.empty() ||
        texto == Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    try {
        auto t = layout({}, {}, {});
        t->get_stream("CONTENT") << "<h1>" << titulo << "</h1>\n<div class=\"erro\" id=\"erro_pedido\">\n"
                                 << texto_pagina(so_motivo ? explicacao : texto) << "\n</div>";
        std::ostringstream out;
        t->write(out);
        return out.str();
    } catch (const std::exception&) {
        // No layout file (a server started away from its web directory): the
        // bare text still tells what happened.
        return "<h1>" + titulo + "</h1>\n<p>" + texto_pagina(so_motivo ? explicacao : texto) + "</p>\n";
    }
}

}}} // namespace QEL::HTTP::Handlers
