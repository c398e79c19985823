#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

class Equipamento;

// The settings a UPS reported, valid from data_inicio until the next row of
// the same UPS.
class ConfiguracaoEquipamento {
public:
    static const char* table_name() { return "configuracao_equipamento"; }

    NumericField<int> id;
    DateTimeField data_inicio = DateTimeField::now();
    NumericField<int> versao_firmware;
    NumericField<double> subtensao_120v;      // volts
    NumericField<double> sobretensao_120v;    // volts
    NumericField<double> subtensao_220v;      // volts
    NumericField<double> sobretensao_220v;    // volts
    NumericField<double> tensao_nominal_120v; // volts
    NumericField<double> tensao_nominal_220v; // volts
    NumericField<double> corrente_carregador; // amperes
    Association<Equipamento> equipamento_id;

    void map_attributes(MapperProxy& proxy);

    // Same firmware version and every voltage and current within 0.000001.
    // Null flags, id, data_inicio and equipamento_id are left out, so a
    // generation-10 UPS (which reports none of these) always compares equal.
    bool equal(const ConfiguracaoEquipamento& other) const;
};

}}} // namespace QEL::DB::Model
