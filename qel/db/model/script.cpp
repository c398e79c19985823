/*
 * Binds Script's id, nome and conteudo to same-named columns so the mapper can load and store
 * scripts.
 */
#include "qel/db/model/script.hpp"

namespace QEL { namespace DB { namespace Model {

void Script::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("nome", &nome);
    proxy.map_attr("conteudo", &conteudo);
}

}}} // namespace QEL::DB::Model
