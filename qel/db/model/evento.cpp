/*
 * Hands each Evento field to a mapper proxy under its "evento" column name, readings and flags
 * through map_attr and the two references through map_assoc; what happens to them is up to the
 * proxy passed in.
 */
#include "qel/db/model/evento.hpp"

#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"

namespace QEL { namespace DB { namespace Model {

// Each column name must match the table's own, and a field left out here never reaches the proxy.
void Evento::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("created_at", &created_at);
    proxy.map_attr("tipo", &tipo);
    proxy.map_attr("tensao_entrada", &tensao_entrada);
    proxy.map_attr("tensao_saida", &tensao_saida);
    proxy.map_attr("tensao_entrada_nominal", &tensao_entrada_nominal);
    proxy.map_attr("tensao_saida_nominal", &tensao_saida_nominal);
    proxy.map_attr("tensao_entrada_minima", &tensao_entrada_minima);
    proxy.map_attr("tensao_entrada_maxima", &tensao_entrada_maxima);
    proxy.map_attr("temperatura", &temperatura);
    proxy.map_attr("corrente_carregador", &corrente_carregador);
    proxy.map_attr("tensao_bateria", &tensao_bateria);
    proxy.map_attr("carga", &carga);
    proxy.map_attr("potencia_excessiva", &potencia_excessiva);
    proxy.map_attr("modo_inversor", &modo_inversor);
    proxy.map_attr("bateria_baixa", &bateria_baixa);
    proxy.map_attr("rede_em_falha", &rede_em_falha);
    proxy.map_attr("queda_abrupta_rede", &queda_abrupta_rede);
    proxy.map_attr("bypass_ativo", &bypass_ativo);
    proxy.map_attr("carregador_ativo", &carregador_ativo);
    // Through map_assoc, a DumpProxy gives these the mapper, so the referenced device can be
    // loaded from the row.
    proxy.map_assoc("equipamento_id", &equipamento_id);
    proxy.map_assoc("configuracao_equipamento_id", &configuracao_equipamento_id);
}

}}} // namespace QEL::DB::Model
