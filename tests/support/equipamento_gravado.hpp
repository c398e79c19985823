#pragma once
// One stored UPS and its configuration in a migrated database: what a run
// needs before its first row can be stored. For the tests of the rule that
// folds readings into rows and of the writers that store them, and for the
// benchmark of that rule.

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/modelo.hpp"

namespace qeltest {

struct EquipamentoGravado {
    QEL::DB::Model::Equipamento equipamento;
    int configuracao_id = 0;
};

// Model code 1, board 2, firmware 3; the configuration and the device point
// at each other as the server stores them.
inline EquipamentoGravado gravar_equipamento(QEL::DB::BasicORMapper& mapper)
{
    EquipamentoGravado g;
    QEL::DB::Model::ConfiguracaoEquipamento configuracao;
    configuracao.versao_firmware = 3;
    mapper.dump(configuracao);
    g.equipamento.versao_placa = 2;
    g.equipamento.modelo_id.set(QEL::DB::Model::Modelo::find_by_codigo(mapper, 1));
    g.equipamento.configuracao_equipamento_id.set(configuracao);
    mapper.dump(g.equipamento);
    configuracao.equipamento_id.set(g.equipamento);
    mapper.dump(configuracao);
    g.configuracao_id = configuracao.id.value();
    return g;
}

} // namespace qeltest
