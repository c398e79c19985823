/*
 * Serves the notification recipient page. "_method=delete" removes a recipient and its
 * subscriptions, and "_method=post" adds a validated address with one subscription per ticked
 * event box, each inside a mapper transaction. After the action, every recipient is reloaded with
 * its subscribed event type numbers and a delete form of its own. The page ends with the
 * new-recipient form, whose boxes cover types 1 to 13 and whose notice block reports the action.
 */
#include "qel/http/handlers/cadastro_email.hpp"

#include <sstream>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/db/model/evento_notificacao.hpp"
#include "qel/http/handlers/cadastro.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/types.hpp"
#include "qel/cadastro/validacao_endereco.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using DB::Model::DestinatarioNotificacao;
using DB::Model::EventoNotificacao;
using namespace Cadastro;

namespace {

// The event types a recipient can subscribe to: every kind but the reading.
constexpr int primeiro_tipo = 1;
// Event type boxes run from 1 through 13, and the same bounds drive both rendering and reading.
constexpr int ultimo_tipo = 13;

// These examples appear in the field's tooltip and in the help line below the form.
const char* const exemplo_email = "nome@exemplo.com.br";
const char* const exemplo_fone = "+5511999998888";

std::string caixa_evento(int i) {
    // Each box has id and name "evento_<i>" and value i, and its label reads "i - " plus the event
    // type text, e.g. "evento_3" with value 3.
    const std::string id = "evento_" + std::to_string(i);
    return "<input id=\"" + id + "\" type=\"checkbox\" name=\"" + id + "\" value=\"" + std::to_string(i) +
           "\" /><label for=\"" + id + "\">" + std::to_string(i) + " - " +
           UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(i)) + "</label>";
}

} // namespace

void CadastroEmail::handle(Session& session) {
    const Params params = session.get_request_params();
    const std::string metodo = find_param(params, "_method", std::string());
    DB::BasicORMapper& mapper = manager().mapper();

    Aviso aviso;
    if (metodo == "delete") {
        const int id = find_param(params, "id");
        // The subscriptions first: none is left pointing at no recipient.
        mapper.transacao([&] {
            std::vector<EventoNotificacao> inscricoes;
            // Only the subscriptions whose destinatario_notificacao_id equals the recipient id are
            // removed, one by one, before the recipient row.
            mapper.load(inscricoes, DB::Conditions()("destinatario_notificacao_id", id));
            for (const auto& e : inscricoes) mapper.destroy_object(EventoNotificacao::table_name(), e.id.value());
            mapper.destroy_object(DestinatarioNotificacao::table_name(), id);
        });
        aviso.ok("Registro removido");
    } else if (metodo == "post") {
        const std::string endereco = find_param(params, "email", std::string());
        // Every box is read before anything is stored, so a bad one stores
        // nothing.
        std::vector<int> tipos;
        for (int i = primeiro_tipo; i <= ultimo_tipo; ++i)
            if (find_param(params, "evento_" + std::to_string(i), 0) != 0) tipos.push_back(i);
        // An empty address stores nothing and shows no notice, even if boxes were ticked.
        if (!endereco.empty()) {
            // A non-empty problem text is the refusal shown, and nothing is stored.
            const std::string problema = ValidacaoEndereco::problema_destino(endereco);
            if (!problema.empty()) {
                aviso.falha(problema);
            } else {
                // The recipient and its subscriptions are stored together or
                // not at all.
                mapper.transacao([&] {
                    DestinatarioNotificacao destino;
                    destino.endereco = endereco;
                    // The recipient row is written before its subscriptions are added, inside the
                    // same transaction.
                    mapper.dump(destino);
                    for (int tipo : tipos) destino.add_evento_notificacao(tipo);
                });
                aviso.ok("Registro adicionado");
            }
        }
    }

    // Recipients are loaded after the action, so the table reflects it.
    std::vector<DestinatarioNotificacao> destinos;
    mapper.load(destinos);

    std::ostringstream html;
    html << "<h1>Notifica\xe7\xf5" "es - Cadastro de Destinos</h1>\n";
    html << "<table>\n<tr><td colspan=\"3\">Destinos atualmente cadastrados</td></tr>\n"
         << "<tr><td>Destino</td><td>Eventos</td><td></td></tr>\n";
    for (DestinatarioNotificacao& d : destinos) {
        html << "<tr><td>" << texto_pagina(texto(d.endereco)) << "</td><td>";
        // Subscriptions are loaded per recipient. Their types print as space-separated numbers,
        // and null types are skipped.
        d.eventos_notificacao.load();
        for (const EventoNotificacao& e : d.eventos_notificacao.children())
            if (!e.tipo_evento.is_null()) html << e.tipo_evento.value() << " ";
        html << "</td><td>" << abrir_form(session, "cadastro_email")
             << "<input type=\"hidden\" name=\"_method\" value=\"delete\" />" << oculto("id", d.id.value())
             << botao_imagem("BOTON22", "Remover", "botaoSalvar") << "</form></td></tr>\n";
    }
    html << "</table>\n";

    // The help text goes into the field's title attribute unescaped; it is built only from fixed
    // strings.
    const std::string ajuda = std::string(" Nesta se\xe7\xe3o de cadastro de novo destino pode-se cadastrar tanto e-mail "
                                          "como n\xfamero de celular marcando as op\xe7\xf5" "es desejadas para o envio "
                                          "das mensagens. Ex de formatos aceitos : e-mail = ") +
                              exemplo_email + " / fone = " + exemplo_fone + " ";
    html << "<br />\n" << abrir_form(session, "cadastro_email")
         << "<input type=\"hidden\" name=\"_method\" value=\"post\" />\n<table class=\"formulario\">\n"
         << "<tr><td colspan=\"2\"><h2>Cadastro de novo destino</h2></td></tr>\n"
         << "<tr><td colspan=\"2\"><label for=\"email\">Destino:</label> <input id=\"email\" type=\"text\" "
            "name=\"email\" value=\"\" size=\"40\" style=\"border: 1px solid;\" title=\""
         << ajuda << "\" /></td></tr>\n<tr><td class=\"eventos\">";
    // Boxes are split into two columns: types 1 to 7, then 8 to 13.
    for (int i = primeiro_tipo; i <= 7; ++i) html << caixa_evento(i) << "<br />\n";
    html << "</td><td class=\"eventos\">";
    for (int i = 8; i <= ultimo_tipo; ++i) html << caixa_evento(i) << "<br />\n";
    html << "</td></tr>\n"
         << "<tr><td colspan=\"2\"><img src=\"/public/images/BOTON25.jpg\" class=\"botaoSalvar\" alt=\"Marcar todos\" "
            "title=\"Marcar todos\" onclick=\"selectAll();\" /> "
         << botao_imagem("BOTON23", "Adicionar", "botaoSalvar")
         << " <img src=\"/public/images/BOTON26.jpg\" class=\"botaoSalvar\" alt=\"Limpar\" title=\"Limpar\" "
            "onclick=\"clearAll();\" /></td></tr>\n"
         << "<tr><td colspan=\"2\">* Nesta se\xe7\xe3o de 'cadastro de novo destino' pode-se cadastrar tanto e-mail "
            "como n\xfamero de celular marcando as op\xe7\xf5" "es desejadas para o envio das mensagens. Ex de formatos "
            "aceitos : e-mail = <strong>"
         << exemplo_email << " </strong> / fone =  <strong>" << exemplo_fone << "</strong> </td></tr>\n"
         << "<tr><td colspan=\"2\">" << bloco_aviso(aviso) << "</td></tr>\n"
         << "</table>\n</form>\n";

    send_with_layout(session, html.str(), {"jquery", "cadastroemail"});
}

}}} // namespace QEL::HTTP::Handlers
