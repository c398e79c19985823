/*
 * Holds the recipient lookups that need only the mapper. One query finds the recipients subscribed
 * to an event type, enderecos_inscritos reduces them to distinct addresses in row order, and
 * emails_inscritos keeps only those that match the e-mail pattern. get_enderecos_notificacao runs
 * the same lookup through the notifier's own mapper.
 */
#include "qel/db/model/destinatario_notificacao_list.hpp"

#include <algorithm>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"

namespace QEL { namespace DB { namespace Model {

// Something, an at sign, something, a dot, something; any character counts
// as something, line breaks included.
const std::regex DestinatarioNotificacaoList::email_re_("[\\s\\S]+@[\\s\\S]+\\.[\\s\\S]+");

bool DestinatarioNotificacaoList::eh_email(const std::string& endereco) {
    return std::regex_match(endereco, email_re_);
}

std::vector<std::string> DestinatarioNotificacaoList::enderecos_inscritos(BasicORMapper& mapper, int tipo) {
    // Runs for every event: one statement instead of one per recipient for
    // its subscriptions.
    Conditions inscritos(
        "id IN (SELECT destinatario_notificacao_id FROM evento_notificacao WHERE tipo_evento = :tipo_evento)");
    // The type is bound to :tipo_evento as a parameter; it is not written into the SQL text.
    inscritos("tipo_evento", tipo);
    std::vector<DestinatarioNotificacao> destinatarios;
    mapper.load(destinatarios, inscritos, OrderBy("id"), Limit());
    std::vector<std::string> enderecos;
    for (const DestinatarioNotificacao& d : destinatarios) {
        // A recipient without an address is skipped, and an address stored on several recipients
        // is kept once, at its first row.
        if (d.endereco.is_null()) continue;
        const std::string& e = d.endereco.value();
        if (std::find(enderecos.begin(), enderecos.end(), e) == enderecos.end()) enderecos.push_back(e);
    }
    return enderecos;
}

std::vector<std::string> DestinatarioNotificacaoList::get_enderecos_notificacao(TipoEvento tipo) {
    return emails_inscritos(mapper_, tipo);
}

std::vector<std::string> DestinatarioNotificacaoList::emails_inscritos(BasicORMapper& mapper, TipoEvento tipo) {
    std::vector<std::string> enderecos = enderecos_inscritos(mapper, tipo);
    // Filtering after deduplication keeps the row order and drops anything that fails eh_email,
    // such as a telephone number with no at sign.
    enderecos.erase(std::remove_if(enderecos.begin(), enderecos.end(),
                                   [](const std::string& e) { return !eh_email(e); }),
                    enderecos.end());
    return enderecos;
}

}}} // namespace QEL::DB::Model
