/*
 * Binds each Cliente field to its column in the cliente table, with script_id as an association to
 * Script.
 */
#include "qel/db/model/cliente.hpp"

namespace QEL { namespace DB { namespace Model {

void Cliente::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("ip", &ip);
    proxy.map_attr("porta", &porta);
    proxy.map_attr("acao_cliente", &acao_cliente);
    proxy.map_assoc("script_id", &script_id);
}

}}} // namespace QEL::DB::Model
