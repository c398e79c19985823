/*
 * Serves the script registration page. "_action" picks delete (refused while any client set to run
 * the script uses it), edit, create or show. Edit and create are refused when the content is
 * blank, and both store the content with CR LF turned into LF. "show" loads one script into the
 * form and switches that form from creating to editing. Scripts are listed after the action, each
 * with its own edit and delete forms.
 */
#include "qel/http/handlers/cadastro_script.hpp"

#include <sstream>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/script.hpp"
#include "qel/http/handlers/cadastro.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using DB::Model::Script;
using namespace Cadastro;

namespace {

// A textarea sends its line breaks as CR LF; a shell reads the CR as part
// of each command's last word ("init 0\r" is no command), so the body is
// kept with LF alone.
std::string quebras_unix(const std::string& texto) {
    std::string out;
    out.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Only a CR directly followed by LF is dropped, so "a\r\nb" becomes "a\nb". A lone CR is
        // kept.
        if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
        out += texto[i];
    }
    return out;
}

// True for an empty text and for one made only of blanks, tabs and line breaks.
bool vazio(const std::string& conteudo) { return conteudo.find_first_not_of(" \t\r\n") == std::string::npos; }

const char* const script_vazio =
    "O script n\xe3o pode ficar vazio: escreva os comandos que o cliente deve executar. Nada foi salvo.";

} // namespace

void CadastroScript::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string acao = find_param(params, "_action", std::string());
    DB::BasicORMapper& mapper = manager().mapper();

    Aviso aviso;
    Script mostrado;
    bool editando = false;
    if (acao == "delete") {
        const int id = find_param(params, "id");
        // A client whose script is gone could neither be shown nor be shut
        // down: the script goes only when no client runs it.
        DB::Conditions em_uso("acao_cliente = 1 AND script_id = :script_id");
        em_uso("script_id", id);
        // Only clients with acao_cliente = 1 count, so a client set to shut down whose script_id
        // still names this script does not block removal. For example, 2 such clients give "Script
        // em uso por 2 cliente(s)".
        const int clientes = mapper.count_objects("cliente", em_uso);
        if (clientes > 0) {
            aviso.falha("Script em uso por " + std::to_string(clientes) +
                        " cliente(s): altere ou remova esses clientes em Cadastros > Clientes antes de "
                        "remover o script.");
        } else {
            mapper.destroy_object("script", id);
            aviso.ok("Registro removido");
        }
    } else if ((acao == "edit" || acao == "create") &&
               vazio(find_param(params, "conteudo", std::string()))) {
        // A client would be told to run nothing, and the run reported done.
        aviso.falha(script_vazio);
    } else if (acao == "edit") {
        const int id = find_param(params, "id");
        Script script;
        // The stored row is loaded first, so only its name and content change when it is written
        // back.
        mapper.load_first(script, id);
        script.nome = find_param(params, "nome", std::string());
        script.conteudo = quebras_unix(find_param(params, "conteudo", std::string()));
        mapper.dump(script);
        aviso.ok("Registro atualizado");
    } else if (acao == "create") {
        Script script;
        script.nome = find_param(params, "nome", std::string());
        script.conteudo = quebras_unix(find_param(params, "conteudo", std::string()));
        mapper.dump(script);
        aviso.ok("Registro adicionado");
    } else if (acao == "show") {
        // Loading into mostrado sets the form below to edit this script, with its name and content
        // filled in.
        mapper.load_first(mostrado, find_param(params, "id"));
        editando = true;
    }

    // Scripts are loaded after the action, so the list reflects it.
    std::vector<Script> scripts;
    mapper.load(scripts);

    std::ostringstream html;
    html << "<h1>Cadastro de scripts</h1>\n";
    html << "<table border=\"10\">\n"
         << "<tr><td colspan=\"3\">Scripts atualmente cadastrados</td></tr>\n"
         << "<tr><td>Nome</td><td></td><td></td></tr>\n";
    for (const Script& s : scripts) {
        const int id = s.id.value();
        html << "<tr><td>" << texto_pagina(texto(s.nome)) << "</td>"
             << "<td>" << abrir_form(session, "cadastro_script") << oculto("_action", "show") << oculto("id", id)
             << botao_imagem("BOTON19", "Editar") << "</form></td>"
             << "<td>" << abrir_form(session, "cadastro_script") << oculto("_action", "delete") << oculto("id", id)
             << botao_imagem("BOTON22", "Remover") << "</form></td></tr>\n";
    }
    html << "</table>\n<br />\n";

    html << abrir_form(session, "cadastro_script") << "\n<table class=\"formulario\">\n";
    // The edit form posts the script id. The create form posts id 0, which the create branch never
    // reads.
    if (editando) {
        html << "<tr><td colspan=\"2\"><h2>Edi\xe7\xe3o de script</h2></td></tr>\n"
             << oculto("_action", "edit") << oculto("id", mostrado.id.value());
    } else {
        html << "<tr><td colspan=\"2\"><h2>Cadastro de novo script</h2></td></tr>\n"
             << oculto("_action", "create") << oculto("id", 0);
    }
    // Name and content are escaped, so a script containing "</textarea>" stays inside the field.
    // After a save the form returns to creating a new script.
    html << "<tr><td><label for=\"nome\">Nome:</label></td><td><input id=\"nome\" type=\"text\" name=\"nome\" value=\""
         << texto_pagina(editando ? texto(mostrado.nome) : std::string()) << "\" size=\"40\" /></td></tr>\n"
         << "<tr><td><label for=\"conteudo\">Conte\xfa" "do:</label></td><td><textarea rows=10 cols=40 id=\"conteudo\" "
            "name=\"conteudo\">"
         << texto_pagina(editando ? texto(mostrado.conteudo) : std::string()) << "</textarea></td></tr>\n"
         << "<tr><td></td><td>" << botao_imagem("BOTON31", "Salvar") << "</td></tr>\n"
         << "<tr><td colspan=\"2\">" << bloco_aviso(aviso) << "</td></tr>\n"
         << "</table>\n</form>\n";

    send_with_layout(session, html.str());
}

}}} // namespace QEL::HTTP::Handlers
