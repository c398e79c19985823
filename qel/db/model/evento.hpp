#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

class Equipamento;
class ConfiguracaoEquipamento;

// One stored row of the UPS history: a data row (tipo 0) carrying a reading,
// or an event row (any other tipo, a QEL::UPS::Types::TipoEvento) carrying
// only created_at, tipo and the two references.
//
// Data packets decode into an Evento with a null id; Equipamento decides
// whether it becomes a row of its own or is folded into the open run.
class Evento {
public:
    static const char* table_name() { return "evento"; }

    NumericField<int> id;
    DateTimeField created_at = DateTimeField::now();
    NumericField<int> tipo;
    // Measurements, in the order the run comparison checks them.
    NumericField<double> tensao_entrada;         // volts
    NumericField<double> tensao_saida;           // volts
    NumericField<double> tensao_entrada_nominal; // 120 or 220 V
    NumericField<double> tensao_saida_nominal;   // 120 or 220 V
    NumericField<double> tensao_entrada_minima;  // volts
    NumericField<double> tensao_entrada_maxima;  // volts
    NumericField<double> temperatura;            // degrees Celsius
    NumericField<double> corrente_carregador;    // amperes
    NumericField<double> tensao_bateria;         // volts
    NumericField<double> carga;                  // percent
    // Status flags.
    BooleanField potencia_excessiva;
    BooleanField modo_inversor;
    BooleanField bateria_baixa;
    BooleanField rede_em_falha;
    BooleanField queda_abrupta_rede;
    BooleanField bypass_ativo;
    BooleanField carregador_ativo;
    Association<Equipamento> equipamento_id;
    // The configuration in force when the row was made.
    Association<ConfiguracaoEquipamento> configuracao_equipamento_id;

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
