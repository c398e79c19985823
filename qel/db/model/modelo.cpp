/*
 * Binds Modelo fields to their columns and looks a catalogue entry up by the code a UPS reports.
 */
#include "qel/db/model/modelo.hpp"

#include "qel/db/mapper/conditions.hpp"

namespace QEL { namespace DB { namespace Model {

void Modelo::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("codigo", &codigo);
    proxy.map_attr("descricao", &descricao);
}

Modelo Modelo::find_by_codigo(BasicORMapper& mapper, int codigo) {
    Conditions conditions;
    conditions("codigo", codigo);
    Modelo modelo;
    // load_first fills the default-constructed modelo from the first row matching the code.
    mapper.load_first(modelo, conditions);
    return modelo;
}

}}} // namespace QEL::DB::Model
