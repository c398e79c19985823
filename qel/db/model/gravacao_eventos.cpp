#include "qel/db/model/gravacao_eventos.hpp"

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/ups/types.hpp"

namespace QEL { namespace DB { namespace Model {

void GravacaoImediata::inserir(Evento& linha) { mapper_.dump(linha); }

void GravacaoImediata::reescrever(Evento& execucao) { reescrever_execucao(mapper_, execucao); }

void reescrever_execucao(BasicORMapper& mapper, Evento& execucao) {
    if (!execucao.id.is_null()) {
        // The values the mapper would write, without the id (which is the
        // target, not a column to set).
        AnyList values;
        DumpProxy proxy(mapper, values);
        execucao.map_attributes(proxy);
        Conditions guarda("tipo = :guarda_tipo AND created_at = :guarda_created_at");
        guarda("guarda_tipo", static_cast<int>(QEL::UPS::Types::DADO))("guarda_created_at",
                                                                       execucao.created_at.to_db_text());
        if (mapper.update_object(Evento::table_name(), execucao.id.value(), values, guarda) > 0) return;
        // Its row is gone: the run is stored again as a row of its own.
        execucao.id.set_null();
    }
    mapper.dump(execucao);
}

}}} // namespace QEL::DB::Model
