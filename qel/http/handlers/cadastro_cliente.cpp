/*
 * Serves the client registration page. Each request performs at most one action, picked by
 * "_action" together with "confirmar" and "add", and reports the outcome through an Aviso; it then
 * reloads every client and script and renders the whole page. Delete and execute take two
 * requests: the first only renders a confirmation form that resubmits with confirmar=S, and the
 * second acts. novo_cliente builds new clients from an address and an action value (-1 to shut
 * down, else a script id). "create" tests the address with a ClientCheckJob before storing it,
 * while adding search results only validates addresses and stores them all in one transaction or
 * none.
 */
#include "qel/http/handlers/cadastro_cliente.hpp"

#include <sstream>
#include <vector>

#include "qel/computadores/client_jobs.hpp"
#include "qel/config/config.hpp"
#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/cliente.hpp"
#include "qel/db/model/script.hpp"
#include "qel/http/handlers/cadastro.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/computadores/cliente_list.hpp"
#include "qel/server/manager.hpp"
#include "qel/cadastro/validacao_endereco.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using DB::Model::Cliente;
using DB::Model::Script;
using namespace Cadastro;

namespace {

const char* const prefixo_ip = "ip_";

// A new client: shut down (acao -1), or run the script with that id.
Cliente novo_cliente(DB::BasicORMapper& mapper, const std::string& endereco, int acao) {
    Cliente cliente;
    cliente.ip = endereco;
    // acao_cliente 0 means shut down and 1 means run the linked script; texto_acao reads the same
    // coding back.
    if (acao == -1) {
        cliente.acao_cliente = 0;
    } else {
        Script script;
        mapper.load_first(script, acao);
        cliente.acao_cliente = 1;
        cliente.script_id.set(script);
    }
    return cliente;
}

// What a client is asked to do, as the list shows it. A client set to run a
// script whose row is gone is shown as such instead of failing the page, so
// it can still be deleted.
std::string texto_acao(Cliente& cliente) {
    // A null action, or any value other than 1, is shown as a shutdown.
    if (cliente.acao_cliente.is_null() || cliente.acao_cliente.value() != 1) return "Desligar";
    try {
        // The linked script is loaded only here. A DB::Exception from that load becomes the text
        // below instead of an error page.
        cliente.script_id.load();
        return "Executar: " + texto(cliente.script_id->nome);
    } catch (const DB::Exception&) {
        return "Executar: (script n\xe3o encontrado; remova e cadastre o cliente de novo)";
    }
}

std::string opcoes_acao(const std::vector<Script>& scripts) {
    // The first option carries -1, the value novo_cliente reads as shutdown. Every other option
    // carries a script id, with the name escaped.
    std::string html = "<option value=\"-1\">Desligar</option>";
    for (const Script& s : scripts)
        html += "<option value=\"" + std::to_string(s.id.value()) + "\">Executar: " + texto_pagina(texto(s.nome)) +
                "</option>";
    return html;
}

std::string form_cliente(Session& session, const char* acao, int id, const char* imagem, const char* titulo) {
    // Each button is its own form, so each posts its own action, client id and token.
    return "<td>" + abrir_form(session, "cadastro_cliente") + oculto("_action", acao) + oculto("id", id) +
           botao_imagem(imagem, titulo) + "</form></td>";
}

// The step that asks before a client is halted or removed: the question, a
// form that repeats the request with "confirmar=S", and a way back that
// changes nothing.
std::string pedir_confirmacao(Session& session, const char* acao, int id, const std::string& pergunta,
                              const char* botao) {
    // The question is escaped because it includes the client address read from the database; the
    // button label is written as given.
    return "<div class=\"confirmacao\" id=\"confirmacao\">" + abrir_form(session, "cadastro_cliente") +
           "<p>" + texto_pagina(pergunta) + "</p>" + oculto("_action", acao) + oculto("id", id) +
           oculto("confirmar", "S") + "<input type=\"submit\" value=\"" + botao +
           "\" /> <a href=\"/cadastro_cliente\">Cancelar</a></form></div>\n";
}

} // namespace

void CadastroCliente::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string acao = find_param(params, "_action", std::string());
    // "add" is checked before the plain "search" branch, so the "add" button stores the ticked
    // results and never starts a new discovery.
    const bool adicionar = acao == "search" && !find_param(params, "add", std::string()).empty();
    DB::BasicORMapper& mapper = manager().mapper();

    Aviso aviso;
    std::vector<std::string> encontrados;
    std::string confirmacao;
    // Only the exact value "S" confirms; any other value shows the question again.
    const bool confirmado = find_param(params, "confirmar", std::string()) == "S";
    if (acao == "delete" && !confirmado) {
        Cliente cliente;
        mapper.load_first(cliente, find_param(params, "id"));
        // The confirmation form carries the id read back from the loaded row rather than the raw
        // parameter.
        confirmacao = pedir_confirmacao(session, "delete", cliente.id.value(),
                                        "Remover o cliente " + texto(cliente.ip) +
                                            "? Ele deixar\xe1 de receber as ordens de desligamento quando a "
                                            "energia faltar.",
                                        "Remover");
    } else if (acao == "delete") {
        mapper.destroy_object(Cliente::table_name(), find_param(params, "id"));
        aviso.ok("Registro removido");
    } else if (acao == "execute" && !confirmado) {
        Cliente cliente;
        mapper.load_first(cliente, find_param(params, "id"));
        // The configured delay appears only in the wording here; the job below reads the same
        // setting itself. For example, 60 gives "em 60 segundos".
        const int atraso = manager().config().get(&Server::Config::timeout_desligamento_);
        const std::string quando = "em " + std::to_string(atraso) + " segundos";
        const std::string pergunta =
            texto_acao(cliente) == "Desligar"
                ? "Desligar o computador " + texto(cliente.ip) + " agora? Ele ser\xe1 desligado " + quando + "."
                : "Pedir a " + texto(cliente.ip) + " que execute o script agora (" + texto_acao(cliente) + ", " +
                      quando + ")?";
        confirmacao = pedir_confirmacao(session, "execute", cliente.id.value(), pergunta, "Executar agora");
    } else if (acao == "execute") {
        Cliente cliente;
        mapper.load_first(cliente, find_param(params, "id"));
        const Server::Config& config = manager().config();
        // The job gets the mapper, the client, the label "comando manual" and two configuration
        // values. Its outcome picks the notice class.
        ClientExecutionJob job(mapper, cliente, "comando manual", config.get(&Server::Config::habilitar_deslig_option_),
                               config.get(&Server::Config::timeout_desligamento_));
        try {
            // Any std::exception from the run becomes a failure notice that includes its message,
            // so the page still renders.
            job.run();
            if (job.sucesso())
                aviso.ok(job.result());
            else
                aviso.falha(job.result());
        } catch (const std::exception& e) {
            // A client set to run a script that is gone: nothing was sent.
            aviso.falha("Falha ao executar comando em " + texto(cliente.ip) + " por comando manual: " + e.what() +
                        ".");
        }
    } else if (acao == "check") {
        Cliente cliente;
        mapper.load_first(cliente, find_param(params, "id"));
        // The check takes only the address text, and its result text fills the notice whether it
        // passed or failed.
        ClientCheckJob job(texto(cliente.ip));
        job.run();
        if (job.success())
            aviso.ok(job.result());
        else
            aviso.falha(job.result());
    } else if (acao == "create") {
        const std::string endereco = find_param(params, "endereco", std::string());
        // A missing "acao" defaults to -1, a shutdown client. An empty address does nothing and
        // leaves the notice empty.
        const int script = find_param(params, "acao", -1);
        if (!endereco.empty()) {
            // Validation runs before the network test, so a refused address is never contacted. A
            // non-empty problem text is itself the refusal shown.
            const std::string problema = ValidacaoEndereco::problema_cliente(endereco);
            if (!problema.empty()) {
                aviso.falha(problema);
            } else {
                ClientCheckJob job(endereco);
                job.run();
                // The client is stored only when the check succeeds; otherwise the check's result
                // is shown and nothing is written.
                if (job.success()) {
                    Cliente cliente = novo_cliente(mapper, endereco, script);
                    mapper.dump(cliente);
                    aviso.ok("Registro adicionado");
                } else {
                    aviso.falha(job.result());
                }
            }
        }
    } else if (adicionar) {
        // The "acao_2" select is rendered only when results exist; without it, -1 makes the new
        // clients shut down.
        const int script = find_param(params, "acao_2", -1);
        std::vector<std::string> recusados;
        std::vector<Cliente> novos;
        for (const auto& par : params) {
            // Parameter names shorter than the prefix compare unequal and are skipped like any
            // other field.
            if (par.first.compare(0, std::string(prefixo_ip).size(), prefixo_ip) != 0) continue;
            const std::string endereco = par.first.substr(std::string(prefixo_ip).size());
            if (!ValidacaoEndereco::problema_cliente(endereco).empty()) {
                recusados.push_back(endereco);
                continue;
            }
            novos.push_back(novo_cliente(mapper, endereco, script));
        }
        // One refused address stops the whole batch. The notice quotes every refused address (e.g.
        // "a", "b") and adds the problem text of the first one.
        if (!recusados.empty()) {
            std::string lista;
            for (const auto& r : recusados) lista += (lista.empty() ? "" : ", ") + std::string("\"") + r + "\"";
            aviso.falha("Nenhum cliente adicionado: endere\xe7o(s) inv\xe1lido(s) " + lista +
                        ". " + ValidacaoEndereco::problema_cliente(recusados.front()));
        } else {
            // The transaction stores every new client or none. On success the notice stays empty,
            // and with nothing ticked the transaction writes nothing.
            mapper.transacao([&] {
                for (Cliente& c : novos) mapper.dump(c);
            });
        }
    } else if (acao == "search") {
        // A failed discovery becomes a failure notice instead of an error page.
        try {
            for (const auto& e : DB::Model::ClienteList::find_new_clients(mapper)) encontrados.push_back(e.to_string());
        } catch (const std::exception& e) {
            aviso.falha(std::string("Falha na pesquisa de clientes: ") + e.what() +
                        ". Verifique as interfaces de rede do servidor e tente de novo.");
        }
    }

    // Clients and scripts are loaded after the action, so the list shows its effect.
    std::vector<Cliente> clientes;
    mapper.load(clientes);
    std::vector<Script> scripts;
    mapper.load(scripts);

    std::ostringstream html;
    html << "<h1>Cadastro de clientes</h1>\n" << confirmacao;
    html << "<table>\n<tr><td colspan=\"5\">Clientes atualmente cadastrados</td></tr>\n"
         << "<tr><td>Endere\xe7o</td><td> A\xe7\xe3o</td><td></td><td></td><td></td></tr>\n";
    // Clients are taken by non-const reference because texto_acao loads each one's script.
    for (Cliente& c : clientes) {
        const int id = c.id.value();
        html << "<tr><td>" << texto_pagina(texto(c.ip)) << "</td><td>" << texto_pagina(texto_acao(c)) << "</td>"
             << form_cliente(session, "execute", id, "BOTON20", "Executar agora")
             << form_cliente(session, "check", id, "BOTON21", "Testar")
             << form_cliente(session, "delete", id, "BOTON22", "Remover") << "</tr>\n";
    }
    html << "</table>\n<br />\n";

    // The option list is built once and reused by both the new-client select and the search
    // select.
    const std::string opcoes = opcoes_acao(scripts);
    html << abrir_form(session, "cadastro_cliente") << oculto("_action", "create") << "\n<table class=\"formulario\">\n"
         << "<tr><td colspan=\"2\"><h2>Cadastro de novo cliente</h2></td></tr>\n"
         << "<tr><td><label for=\"endereco\">Endere\xe7o:</label></td><td><input id=\"endereco\" type=\"text\" "
            "name=\"endereco\" value=\"\" size=\"40\" /></td></tr>\n"
         << "<tr><td><label for=\"acao\">A\xe7\xe3o:</label></td><td><select id=\"acao\" name=\"acao\">" << opcoes
         << "</select></td></tr>\n"
         << "<tr><td></td><td>" << botao_imagem("BOTON23", "Adicionar") << "</td></tr>\n"
         << "<tr><td colspan=\"2\">" << bloco_aviso(aviso) << "</td></tr>\n"
         << "</table>\n</form>\n";

    html << "<br />\n" << abrir_form(session, "cadastro_cliente") << "\n<table>\n"
         << "<thead><tr><td>Pesquisa de clientes</td></tr></thead>\n";
    for (const auto& e : encontrados)
        html << "<tr><td><input type=\"checkbox\" name=\"" << prefixo_ip << texto_pagina(e) << "\" />"
             << texto_pagina(e) << "</td></tr>\n";
    if (!encontrados.empty())
        html << "<tr><td><label for=\"acao_2\">A\xe7\xe3o:</label> <select id=\"acao_2\" name=\"acao_2\">" << opcoes
             << "</select></td></tr>\n";
    // This form always posts "_action=search": the image button runs a discovery, and the named
    // "add" button, disabled when nothing was found, adds the ticked ones.
    html << "<tr><td>" << oculto("_action", "search")
         << "<input type=\"submit\" name=\"add\" value=\"Adicionar selecionados\"" << (encontrados.empty() ? "disabled=\"disabled\"" : "")
         << " /> " << botao_imagem("BOTON24", "Pesquisar") << "</td></tr>\n"
         << "</table>\n</form>\n";

    send_with_layout(session, html.str());
}

}}} // namespace QEL::HTTP::Handlers
