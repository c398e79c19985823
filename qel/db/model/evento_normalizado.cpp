#include "qel/db/model/evento_normalizado.hpp"

#include <algorithm>

#include "qel/db/model/equipamento.hpp"

namespace QEL { namespace DB { namespace Model {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

EventoNormalizadoList::EventoNormalizadoList(BasicORMapper& mapper, const ptime& inicio, const ptime& fim)
    : inicio_(inicio), fim_(fim) {
    // The stored text form sorts like the time it stands for, so the bounds
    // compare as text. Both queries name each device of the table, so that
    // the index on (equipamento_id, tipo, created_at) gives the window as
    // one range per device (and the last row before it as one step back)
    // whatever the size of the history; on "tipo" and "created_at" alone
    // the engine walked the whole index and sorted.
    const std::string inicio_text = DateTimeField(inicio).to_db_text();
    Conditions janela("equipamento_id IN (SELECT id FROM equipamento) AND tipo = 0"
                      " AND created_at >= :p_1 AND created_at <= :p_2");
    janela("p_1", inicio_text)("p_2", DateTimeField(fim).to_db_text());
    mapper.load(eventos_, janela, OrderBy("created_at, id"), Limit());

    // The seconds before the first row of the window belong to the row that
    // was in force when the window began: the latest of each device's last
    // row before it. (Of two rows in one second, the later stored wins, in
    // both queries.)
    if (eventos_.empty() || eventos_.front().created_at.value() > inicio) {
        Conditions anterior("id IN (SELECT (SELECT e.id FROM evento e WHERE e.equipamento_id = q.id AND e.tipo = 0"
                            " AND e.created_at < :p ORDER BY e.created_at DESC LIMIT 1) FROM equipamento q)");
        anterior("p", inicio_text);
        std::vector<Evento> ultimo;
        mapper.load(ultimo, anterior, OrderBy("created_at DESC"), Limit(1));
        if (!ultimo.empty()) eventos_.insert(eventos_.begin(), ultimo.front());
    }

    calc_eventos_normalizados();
}

void EventoNormalizadoList::calc_eventos_normalizados() {
    eventos_normalizados_.clear();
    // A bound that is not a date (not-a-date-time, infinity) would never end
    // the walk below: "momento <= ultimo" stays true for it.
    if (inicio_.is_special() || fim_.is_special()) return;
    for (std::size_t i = 0; i < eventos_.size(); ++i) {
        const Evento& evento = eventos_[i];
        const ptime primeiro = std::max(evento.created_at.value(), inicio_);
        const ptime ultimo = i + 1 < eventos_.size() ? eventos_[i + 1].created_at.value() - seconds(1) : fim_;
        for (ptime momento = primeiro; momento <= ultimo; momento += seconds(1))
            eventos_normalizados_.emplace_back(evento, momento, static_cast<long>((momento - inicio_).total_seconds()));
    }
}

long EventoNormalizadoList::empty_count_at_beggining() const {
    if (!eventos_normalizados_.empty()) return eventos_normalizados_.front().offset();
    if (inicio_.is_special() || fim_.is_special()) return 0;
    return std::max(0L, static_cast<long>((fim_ - inicio_).total_seconds()) + 1);
}

EventoNormalizadoList Equipamento::get_evento_normalizado_list(BasicORMapper& mapper, const ptime& inicio,
                                                              const ptime& fim) const {
    return EventoNormalizadoList(mapper, inicio, fim);
}

}}} // namespace QEL::DB::Model
