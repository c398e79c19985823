/*
 * Renders the account page and applies the one change named by "_action" before drawing it. That
 * change is one of: delete an account unless it is the last, set a new password, create an
 * account, or save the "autentic.req" switch; "show" only loads one account into the form. The
 * page is then rebuilt from the database: the list of accounts with their edit and remove forms,
 * the switch's radio form, and a form for either creating or editing. aviso_senha_inicial builds
 * the HTML notice shown while the seeded account keeps its initial password.
 */
#include "qel/http/handlers/cadastro_usuario.hpp"

#include <iostream>
#include <sstream>
#include <vector>

#include "qel/config/config.hpp"
#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/credencial.hpp"
#include "qel/db/model/usuario.hpp"
#include "qel/http/handlers/cadastro.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using DB::Model::Usuario;
namespace Credencial = DB::Model::Credencial;
using namespace Cadastro;

namespace {

const char* const senhas_diferentes = "A senha e sua confirma\xe7\xe3o n\xe3o coincidem";

// Why a name cannot be an account's, or "" when it can. The login reads the
// credentials up to the first blank and splits them at the first ":", so a
// name with either could never log in.
std::string problema_nome(DB::BasicORMapper& mapper, const std::string& nome) {
    // An empty name is rejected before the character loop and the database count ever see it.
    if (nome.empty()) return "Informe o nome do usu\xe1rio.";
    // Bytes are read unsigned, so Latin-1 letters (0x80 and up) pass while space (0x20), control
    // bytes and DEL fail; "a b" stops at the space.
    for (unsigned char c : nome)
        if (c == ':' || c <= 0x20 || c == 0x7F)
            return "O nome do usu\xe1rio n\xe3o pode conter ':', espa\xe7os ou caracteres de controle.";
    // An exact match on the stored "usuario" column counts as taken; it is checked last, so the
    // query runs only for a name that is otherwise acceptable.
    if (mapper.count_objects(Usuario::table_name(), DB::Conditions()("usuario", nome)) > 0)
        return "J\xe1 existe um usu\xe1rio com o nome " + nome + ": escolha outro nome.";
    return std::string();
}

// Why a password pair cannot be stored, or "" when it can.
std::string problema_senha(const std::string& senha, const std::string& confirmacao) {
    // A mismatch is reported before emptiness: two empty fields are equal and reach the empty
    // check, while "a" against "" reports the mismatch.
    if (senha != confirmacao) return senhas_diferentes;
    if (senha.empty()) return "A senha n\xe3o pode ficar vazia: digite a senha e sua confirma\xe7\xe3o.";
    return std::string();
}

// Deletes the account unless it is the last one; the count and the delete
// are one transaction, so two deletes at once cannot remove the last two.
bool remover_se_nao_for_a_ultima(DB::BasicORMapper& mapper, int id) {
    // Stays false when the lambda returns early, so the caller can tell a refusal from a deletion.
    bool removida = false;
    mapper.transacao([&] {
        // Counts the accounts other than `id`: with accounts 5 and 7, deleting 5 finds 1 and
        // deletes; with only 5 left, it finds 0 and refuses.
        const int outras = mapper.count_objects(
            Usuario::table_name(), DB::Conditions("id <> :id")("id", id));
        if (outras == 0) return;
        mapper.destroy_object(Usuario::table_name(), id);
        removida = true;
    });
    return removida;
}

} // namespace

std::string aviso_senha_inicial(Server::Manager& manager) {
    try {
        // Both "not in use" and a failing check yield an empty string, so the caller never sees an
        // exception.
        if (!Credencial::senha_inicial_em_uso(manager.mapper())) return std::string();
    } catch (const std::exception& e) {
        // A page is still worth showing without the notice.
        Torvi::Diagnostico() << "aviso_senha_inicial(): " << e.what();
        return std::string();
    }
    return std::string("<div class=\"notice_failure aviso_senha\">A conta <strong>") + Credencial::conta_inicial +
           "</strong> ainda usa a senha de f\xe1" "brica. Qualquer pessoa que a conhe\xe7" "a pode alterar o sistema: "
           "troque-a em <a href=\"/cadastro_usuario\">Cadastros &gt; Usu\xe1rios</a>.</div>";
}

void CadastroUsuario::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string acao = find_param(params, "_action", std::string());
    DB::BasicORMapper& mapper = manager().mapper();

    // aviso goes under the create/edit form, aviso_autentic under the switch's form, so each
    // message appears beside the form that caused it.
    Aviso aviso, aviso_autentic;
    Usuario editado;
    // Chooses the bottom form: true draws the edit form for `editado`, false the create form.
    bool editando = false;
    // Keeps the name of a failed create so the form refills it; a success clears it.
    std::string nome_digitado;
    if (acao == "delete") {
        const int id = find_param(params, "id");
        if (remover_se_nao_for_a_ultima(mapper, id)) {
            // A login remembered for the removed account must not outlive it.
            Credencial::usuarios_alterados();
            aviso.ok("Usu\xe1rio removido");
        } else {
            aviso.falha("O \xfaltimo usu\xe1rio n\xe3o pode ser removido: sem ele ningu\xe9m entraria no sistema. "
                        "Cadastre outro usu\xe1rio antes.");
        }
    } else if (acao == "edit") {
        // The account is loaded before the passwords are checked, so a failing edit can still show
        // its name in the reopened form.
        mapper.load_first(editado, find_param(params, "id"));
        const std::string problema =
            problema_senha(find_param(params, "senha", std::string()), find_param(params, "senha_conf", std::string()));
        if (problema.empty()) {
            Credencial::definir_senha(editado, find_param(params, "senha", std::string()));
            mapper.dump(editado);
            aviso.ok("Usu\xe1rio atualizado");
        } else {
            // A refused password keeps the edit form open instead of falling back to the create
            // form.
            editando = true;
            aviso.falha(problema);
        }
    } else if (acao == "create") {
        nome_digitado = find_param(params, "usuario", std::string());
        const std::string senha = find_param(params, "senha", std::string());
        std::string problema = problema_senha(senha, find_param(params, "senha_conf", std::string()));
        // The name is checked only when the password pair is acceptable, so at most one problem is
        // shown.
        if (problema.empty()) problema = problema_nome(mapper, nome_digitado);
        if (problema.empty()) {
            Usuario novo;
            novo.usuario = nome_digitado;
            Credencial::definir_senha(novo, senha);
            mapper.dump(novo);
            nome_digitado.clear();
            aviso.ok("Usu\xe1rio adicionado");
        } else {
            aviso.falha(problema);
        }
    } else if (acao == "show") {
        mapper.load_first(editado, find_param(params, "id"));
        editando = true;
    } else if (acao == "autentic") {
        const std::string erro =
            manager().config().alterar({{"autentic.req", find_param(params, "evento_", std::string())}});
        if (erro.empty())
            aviso_autentic.ok("Configura\xe7\xe3o salva");
        else
            aviso_autentic.falha(Torvi::Texto::para_latin1(erro));
    }

    // Loaded after the action, so the table already shows an account just added or removed.
    std::vector<Usuario> usuarios;
    mapper.load(usuarios);

    std::ostringstream html;
    html << "<h1> Cadastro de usu\xe1rios </h1>\n";
    html << "<table>\n<tr><td colspan=\"3\">Usu\xe1rios cadastrados</td></tr>\n"
         << "<tr><td>Usu\xe1rio</td><td></td><td></td></tr>\n";
    for (const Usuario& u : usuarios) {
        const int id = u.id.value();
        html << "<tr><td>" << texto_pagina(texto(u.usuario)) << "</td>"
             << "<td><div align=\"center\">" << abrir_form(session, "cadastro_usuario") << oculto("_action", "show")
             << oculto("id", id) << botao_imagem("BOTON19", "Editar") << "</form></div></td>"
             << "<td><div align=\"center\">";
        // The seeded account never gets a remove button; the other accounts do.
        if (texto(u.usuario) != Credencial::conta_inicial)
            html << abrir_form(session, "cadastro_usuario") << oculto("_action", "delete") << oculto("id", id)
                 << botao_imagem("BOTON22", "Remover") << "</form>";
        html << "</div></td></tr>\n";
    }
    html << "</table>\n<br />\n";

    const std::string autentic = manager().config().get(&Server::Config::autentic_req_);
    html << abrir_form(session, "cadastro_usuario") << oculto("_action", "autentic") << "\n<table>\n"
         << "<tr><td colspan=\"3\"><center>Requerer autentica\xe7\xe3o ?</center></td></tr>\n";
    // The radios appear only for a stored "Y" or "N"; any other value leaves empty cells, and
    // saving then sends no "evento_", which reaches the configuration as "".
    if (autentic == "Y" || autentic == "N") {
        html << "<tr><td><input type=\"radio\" " << (autentic == "Y" ? "checked =\"\" " : "")
             << "name=\"evento_\" value=\"Y\" id=\"autentic_s\" /><label for=\"autentic_s\"> Sim </label></td>"
             << "<td><input type=\"radio\" " << (autentic == "N" ? "checked =\"\" " : "")
             << "name=\"evento_\" value=\"N\" id=\"autentic_n\" /><label for=\"autentic_n\"> N\xe3o </label></td>";
    } else {
        html << "<tr><td></td><td></td>";
    }
    html << "<td>" << botao_imagem("BOTON31", "Salvar") << "</td></tr>\n"
         << "<tr><td colspan=\"3\">" << bloco_aviso(aviso_autentic) << "</td></tr>\n</table>\n</form>\n<br />\n";

    html << abrir_form(session, "cadastro_usuario") << "\n<table class=\"formulario\">\n";
    if (editando) {
        // The edit form shows the name as text, not as a field, so the edit branch can change only
        // the password.
        html << "<tr><td colspan=\"2\"><h2>Edi\xe7\xe3o de usu\xe1rio</h2></td></tr>\n"
             << oculto("_action", "edit") << oculto("id", editado.id.value())
             << "<tr><td>Usu\xe1rio:</td><td>" << texto_pagina(texto(editado.usuario)) << "</td></tr>\n";
    } else {
        html << "<tr><td colspan=\"2\"><h2>Cadastro de novo usu\xe1rio</h2></td></tr>\n"
             << oculto("_action", "create") << oculto("id", 0)
             << "<tr><td><label for=\"usuario\">Usu\xe1rio:</label></td><td><input id=\"usuario\" type=\"text\" "
                "name=\"usuario\" autocomplete=\"username\" value=\""
             << texto_pagina(nome_digitado) << "\" size=\"20\" /></td></tr>\n";
    }
    // The password fields always come empty: neither the stored hash nor a
    // password just typed is ever written into a page.
    html << "<tr><td><label for=\"senha\">Senha:</label></td><td><input id=\"senha\" type=\"password\" "
            "name=\"senha\" value=\"\" size=\"20\" autocomplete=\"new-password\" /></td></tr>\n"
         << "<tr><td><label for=\"senha_conf\">Senha (confirma\xe7\xe3o):</label></td><td><input id=\"senha_conf\" "
            "type=\"password\" name=\"senha_conf\" value=\"\" size=\"20\" autocomplete=\"new-password\" /></td></tr>\n"
         << "<tr><td></td><td>" << botao_imagem("BOTON31", "Salvar") << "</td></tr>\n"
         << "<tr><td colspan=\"2\">" << bloco_aviso(aviso) << "</td></tr>\n"
         << "</table>\n</form>\n";

    // The page goes out through the shared layout in every case, after any change has been
    // applied.
    send_with_layout(session, html.str());
}

}}} // namespace QEL::HTTP::Handlers
