#pragma once
// A real migrated database holding one UPS and its configuration, for the
// tests of the rule that turns readings into rows and of the writers that
// store them.
#include <any>
#include <string>
#include <vector>

#include "mapper_fixture.hpp"
#include "qel/db/model/evento.hpp"
#include "support/equipamento_gravado.hpp"
#include "support/banco_migrado.hpp"

namespace qeltest {

using QEL::DB::Model::Evento;

// A plausible generation-20 reading; every measurement and flag set.
inline Evento reading(double tensao_entrada = 220.0) {
    Evento e;
    e.tensao_entrada = tensao_entrada;
    e.tensao_saida = 120.0;
    e.tensao_entrada_nominal = 220.0;
    e.tensao_saida_nominal = 120.0;
    e.tensao_entrada_minima = 218.0;
    e.tensao_entrada_maxima = 222.0;
    e.temperatura = 30.0;
    e.corrente_carregador = 1.0;
    e.tensao_bateria = 13.6;
    e.carga = 50.0;
    e.potencia_excessiva = false;
    e.modo_inversor = false;
    e.bateria_baixa = false;
    e.rede_em_falha = false;
    e.queda_abrupta_rede = false;
    e.bypass_ativo = false;
    e.carregador_ativo = true;
    return e;
}

// A real migrated database with one stored UPS and its configuration.
class EquipamentoTest : public MapperTest {
protected:
    EquipamentoTest() {
        qeltest::migrar(*connection_);
        EquipamentoGravado gravado = gravar_equipamento(mapper_);
        equipamento_ = gravado.equipamento;
        configuracao_id_ = gravado.configuracao_id;
        statements_.clear();
    }

    // The statements issued since the last call, SELECTs left out.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        for (const std::string& s : statements_)
            if (s.rfind("SELECT", 0) != 0) out.push_back(s);
        statements_.clear();
        return out;
    }

    std::any column(int id, const std::string& name) {
        return cell("SELECT " + name + " FROM evento WHERE id = " + std::to_string(id));
    }
    double real(int id, const std::string& name) { return std::any_cast<double>(column(id, name)); }
    int integer(int id, const std::string& name) { return std::any_cast<int>(column(id, name)); }

    QEL::DB::Model::Equipamento equipamento_;
    int configuracao_id_ = 0;
};

} // namespace qeltest
