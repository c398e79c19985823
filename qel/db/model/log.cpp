/*
 * Binds each Log field to its same-named column so the mapper can load and store log rows.
 */
#include "qel/db/model/log.hpp"

namespace QEL { namespace DB { namespace Model {

void Log::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("created_at", &created_at);
    proxy.map_attr("mensagem", &mensagem);
}

}}} // namespace QEL::DB::Model
