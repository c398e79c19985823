/*
 * Maps a notice recipient to its row and its event subscriptions, and adds, removes or looks up
 * one subscription at a time. Each of the three operations loads the composite first, then
 * searches the loaded children by type through find_tipo.
 */
#include "qel/db/model/destinatario_notificacao.hpp"

#include <algorithm>

namespace QEL { namespace DB { namespace Model {

void DestinatarioNotificacao::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("endereco", &endereco);
    proxy.map_comp("destinatario_notificacao_id", &eventos_notificacao);
}

namespace {

// A child whose tipo_evento is null never matches, whatever tipo is asked for.
std::vector<EventoNotificacao>::iterator find_tipo(std::vector<EventoNotificacao>& list, int tipo) {
    return std::find_if(list.begin(), list.end(), [tipo](const EventoNotificacao& e) {
        return !e.tipo_evento.is_null() && e.tipo_evento.value() == tipo;
    });
}

} // namespace

void DestinatarioNotificacao::add_evento_notificacao(int tipo) {
    eventos_notificacao.load();
    std::vector<EventoNotificacao>& list = eventos_notificacao.children();
    // Returning when the type is already there keeps each type at most once in the list.
    if (find_tipo(list, tipo) != list.end()) return;
    EventoNotificacao novo;
    novo.tipo_evento = tipo;
    eventos_notificacao.insert(novo);
}

void DestinatarioNotificacao::remove_evento_notificacao(int tipo) {
    eventos_notificacao.load();
    std::vector<EventoNotificacao>& list = eventos_notificacao.children();
    const auto it = find_tipo(list, tipo);
    if (it == list.end()) return;
    // erase() takes a position, so the iterator is turned into an index into children().
    eventos_notificacao.erase(static_cast<std::size_t>(it - list.begin()));
}

bool DestinatarioNotificacao::has_evento_notificacao(int tipo) {
    eventos_notificacao.load();
    std::vector<EventoNotificacao>& list = eventos_notificacao.children();
    return find_tipo(list, tipo) != list.end();
}

}}} // namespace QEL::DB::Model
