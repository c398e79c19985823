#pragma once
#include <string>

#include "torvi/http/session.hpp"

// Pieces the four registration pages (scripts, users, clients, notification
// recipients) build their HTML from. These pages write their markup in code
// into the layout's CONTENT; every text that comes from a request or the
// database goes through texto_pagina() (escape.hpp) on its way in.
namespace QEL { namespace HTTP { namespace Handlers { namespace Cadastro {

// The class of a notice block: "notice", or "notice_failure" for a refusal
// or a failure.
extern const char* const classe_aviso;
extern const char* const classe_falha;

// What an action reports. Its text is a system text in ISO-8859-1, or a
// job's result, which may carry an address typed by a user: it is escaped
// when written.
struct Aviso {
    std::string classe = classe_aviso;
    std::string texto;

    void falha(std::string t) {
        classe = classe_falha;
        texto = std::move(t);
    }
    void ok(std::string t) {
        classe = classe_aviso;
        texto = std::move(t);
    }
};

// "<div class=\"" + class + "\">" + the escaped text + "</div>"; an empty
// text still gives the block, which then shows nothing.
std::string bloco_aviso(const Aviso& aviso);

// "<input type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\" />".
std::string oculto(const std::string& nome, const std::string& valor);
std::string oculto(const std::string& nome, int valor);

// The submit image of a form: "<input type=\"image\"  src=\"/public/images/"
// + image + ".jpg\" class=\"" + class + "\" />", with `titulo` as its alt
// and title texts.
std::string botao_imagem(const char* imagem, const char* titulo, const char* classe = "botaoEnviar");

// "<form action=\"" + action + "\" method=\"post\">" followed by the hidden
// field with the token that proves the form came from this server (see
// Acesso): every form of these pages changes something or leads to a form
// that does.
std::string abrir_form(Torvi::HTTP::Session& session, const char* acao);

// The stored value of a text field, or "" when null.
template <typename Campo>
std::string texto(const Campo& campo) {
    return campo.is_null() ? std::string() : campo.value();
}

}}}} // namespace QEL::HTTP::Handlers::Cadastro
