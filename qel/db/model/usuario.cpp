/*
 * Binds each Usuario field to its same-named column so the mapper can load and store accounts.
 */
#include "qel/db/model/usuario.hpp"

namespace QEL { namespace DB { namespace Model {

void Usuario::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("usuario", &usuario);
    proxy.map_attr("senha", &senha);
}

}}} // namespace QEL::DB::Model
