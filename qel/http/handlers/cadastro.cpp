/*
 * Builds the HTML pieces shared by the registration pages: notice blocks, hidden inputs, image
 * submit buttons, and the opening of a POST form that carries the access token field from Acesso.
 * Only notice texts and hidden values pass through texto_pagina. Names, actions, images, titles
 * and classes are written as given, so callers pass fixed strings there.
 */
#include "qel/http/handlers/cadastro.hpp"

#include "qel/http/handlers/acesso.hpp"
#include "qel/http/handlers/escape.hpp"

namespace QEL { namespace HTTP { namespace Handlers { namespace Cadastro {

const char* const classe_aviso = "notice";
const char* const classe_falha = "notice_failure";

std::string bloco_aviso(const Aviso& aviso) {
    return "<div class=\"" + aviso.classe + "\">" + texto_pagina(aviso.texto) + "</div>";
}

std::string oculto(const std::string& nome, const std::string& valor) {
    return "<input type=\"hidden\" name=\"" + nome + "\" value=\"" + texto_pagina(valor) + "\" />";
}

// The number is written in decimal, e.g. 42 → value="42".
std::string oculto(const std::string& nome, int valor) { return oculto(nome, std::to_string(valor)); }

std::string botao_imagem(const char* imagem, const char* titulo, const char* classe) {
    return std::string("<input type=\"image\"  src=\"/public/images/") + imagem + ".jpg\" class=\"" + classe +
           "\" alt=\"" + titulo + "\" title=\"" + titulo + "\" />";
}

std::string abrir_form(Torvi::HTTP::Session& session, const char* acao) {
    return std::string("<form action=\"") + acao + "\" method=\"post\">" + Acesso::campo_oculto_token(session.request());
}

}}}} // namespace QEL::HTTP::Handlers::Cadastro
