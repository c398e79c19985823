/*
 * Maps a UPS configuration record to its columns, and compares two configurations by firmware
 * version and by their voltage and current settings within a small fixed tolerance.
 */
#include "qel/db/model/configuracao_equipamento.hpp"

#include <cmath>

#include "qel/db/model/equipamento.hpp"

namespace QEL { namespace DB { namespace Model {

void ConfiguracaoEquipamento::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("data_inicio", &data_inicio);
    proxy.map_attr("versao_firmware", &versao_firmware);
    proxy.map_attr("subtensao_120v", &subtensao_120v);
    proxy.map_attr("sobretensao_120v", &sobretensao_120v);
    proxy.map_attr("subtensao_220v", &subtensao_220v);
    proxy.map_attr("sobretensao_220v", &sobretensao_220v);
    proxy.map_attr("tensao_nominal_120v", &tensao_nominal_120v);
    proxy.map_attr("tensao_nominal_220v", &tensao_nominal_220v);
    proxy.map_attr("corrente_carregador", &corrente_carregador);
    proxy.map_assoc("equipamento_id", &equipamento_id);
}

namespace {

// The tolerance is absolute, not relative: 120.0000005 and 120 compare equal, while 119.99 and 120
// do not; a null field is compared through value() like any other.
bool close(const NumericField<double>& a, const NumericField<double>& b) {
    return std::fabs(a.value() - b.value()) < 0.000001;
}

} // namespace

// The checks are joined with &&, so the first difference ends the comparison; firmware is compared
// exactly and each double through close().
bool ConfiguracaoEquipamento::equal(const ConfiguracaoEquipamento& other) const {
    return versao_firmware.value() == other.versao_firmware.value() &&
           close(subtensao_120v, other.subtensao_120v) && close(sobretensao_120v, other.sobretensao_120v) &&
           close(subtensao_220v, other.subtensao_220v) && close(sobretensao_220v, other.sobretensao_220v) &&
           close(tensao_nominal_120v, other.tensao_nominal_120v) &&
           close(tensao_nominal_220v, other.tensao_nominal_220v) &&
           close(corrente_carregador, other.corrente_carregador);
}

}}} // namespace QEL::DB::Model
