#include "qel/ups/controller.hpp"

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include <iostream>
#include <vector>

namespace QEL {
namespace UPS {

using DB::Model::ConfiguracaoEquipamento;
using DB::Model::Equipamento;
using DB::Model::Evento;
using DB::Model::Modelo;
using namespace Types;

const Controller::WaitResposta Controller::WaitResposta::_instance{};
const Controller::WaitDados Controller::WaitDados::_instance{};

// --- states ----------------------------------------------------------------

void Controller::WaitResposta::process_resposta(Controller& controller, const Protocol::PacoteResposta& pacote) const
{
    // A new configuration row on the first response is expected, not news:
    // only "Comunicacao iniciada" is recorded.
    controller.init_equipamento(pacote);
    controller.write_evento(COMUNICACAO_INICIADA);
    controller.set_state(WaitDados::instance());
}

void Controller::WaitDados::process_dados(Controller& controller, const Protocol::PacoteDados& pacote) const
{
    controller.write_evento(pacote);
}

void Controller::WaitDados::process_resposta(Controller& controller, const Protocol::PacoteResposta& pacote) const
{
    if (controller.init_equipamento(pacote))
        controller.write_evento(CONFIGURACAO_ALTERADA);
}

void Controller::WaitDados::process_timeout(Controller& controller) const
{
    controller.write_evento(FALHA_COMUNICACAO);
    controller.reset(); // writes the open run back, then drops the device
}

void Controller::WaitDados::process_connection_closed(Controller& controller) const
{
    controller.write_evento(COMUNICACAO_FINALIZADA);
    controller.reset(); // writes the open run back, then drops the device
}

// --- handle ----------------------------------------------------------------

Equipamento* Controller::EquipamentoAtual::operator->() const
{
    check_connected();
    return equipamento_;
}

void Controller::EquipamentoAtual::check_connected() const
{
    if (!equipamento_)
        throw Protocol::Exception("Equipamento nao conectado");
}

// --- controller --------------------------------------------------------------

Controller::Controller(DB::BasicORMapper& mapper)
    : state_(&WaitResposta::instance()), mapper_(mapper), tracker_(this, [](Controller*) {})
{
    reset();
}

Controller::~Controller()
{
    // First of all, so that tracked slots stop calling in.
    tracker_.reset();
}

void Controller::handle_pacote_dados(const Protocol::PacoteDados& pacote) { state().process_dados(*this, pacote); }

void Controller::handle_pacote_resposta(const Protocol::PacoteResposta& pacote)
{
    state().process_resposta(*this, pacote);
}

void Controller::handle_timeout() { state().process_timeout(*this); }

void Controller::handle_connection_closed() { state().process_connection_closed(*this); }

void Controller::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Readings folded into the open run since its row was INSERTed live only
    // in memory; dropping the device without writing them back would lose
    // the averages, minimum and maximum of the run's last period. This runs
    // after the "Falha de comunicacao" / "Comunicacao finalizada" row, so
    // the event keeps the order of the state machine, and inside reset() so
    // that every way of dropping a device (silence, stop, the owner's own
    // reset) closes its run.
    //
    // A failing UPDATE is reported here and the device is dropped anyway:
    // keeping a device whose link is gone would leave the controller stuck
    // in WaitDados, and stop() (which emits connection-closed) must not be
    // interrupted by a database error.
    if (equipamento_) {
        try {
            equipamento_->flush_evento_efetivo(mapper_);
        } catch (const std::exception& e) {
            std::cerr << "Controller::reset(): " << e.what() << std::endl;
        }
    }
    equipamento_.reset();
    set_state(WaitResposta::instance());
}

void Controller::write_evento(TipoEvento tipo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!equipamento_)
        return;
    equipamento_->registrar_evento(mapper_, tipo);
    evento_signal(*equipamento_, tipo);
}

void Controller::write_evento(const Protocol::PacoteDados& pacote)
{
    const Evento evento = pacote.get_evento(); // decoded before taking the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (!equipamento_)
        return;
    const std::vector<TipoEvento> changes = equipamento_->find_changes(evento);
    equipamento_->registrar_evento(mapper_, evento);
    for (TipoEvento tipo : changes) {
        equipamento_->registrar_evento(mapper_, tipo);
        evento_signal(*equipamento_, tipo);
    }
}

namespace {

Modelo find_modelo(DB::BasicORMapper& mapper, int codigo)
{
    try {
        return Modelo::find_by_codigo(mapper, codigo);
    } catch (const DB::Exception&) {
        // Unknown code: the generic model of the seed data.
        Modelo generico;
        mapper.load_first(generico, DB::Conditions("codigo IS NULL"));
        return generico;
    }
}

// The stored device of that model and board version, if any. A UPS that
// does not report its board version (generation 10) is matched on a null
// versao_placa: "versao_placa = NULL" would never match, and every
// reconnection would then store yet another device and configuration row.
bool find_equipamento(DB::BasicORMapper& mapper, const Modelo& modelo, const Equipamento& candidato,
                      Equipamento& encontrado)
{
    DB::Conditions conditions;
    if (candidato.versao_placa.is_null()) {
        conditions = DB::Conditions("modelo_id = :modelo_id AND versao_placa IS NULL");
        conditions("modelo_id", modelo.id);
    } else {
        conditions("modelo_id", modelo.id)("versao_placa", candidato.versao_placa);
    }
    std::vector<Equipamento> rows;
    mapper.load(rows, conditions);
    if (rows.empty())
        return false;
    encontrado = rows.front();
    return true;
}

} // namespace

bool Controller::init_equipamento(const Protocol::PacoteResposta& pacote)
{
    // Steps that only touch the database run before the lock.
    Equipamento candidato = pacote.get_equipamento();
    const Modelo modelo = find_modelo(mapper_, pacote.get_modelo());
    Equipamento stored;
    if (find_equipamento(mapper_, modelo, candidato, stored)) {
        candidato = stored; // the stored values win over the packet's
    } else {
        candidato.modelo_id.set(modelo); // refuses a model without id
        mapper_.dump(candidato);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    ConfiguracaoEquipamento configuracao = pacote.get_configuracao_equipamento();
    bool changed = true;
    if (!candidato.configuracao_equipamento_id.foreign_key().is_null()) {
        candidato.configuracao_equipamento_id.load();
        changed = !candidato.configuracao_equipamento_id->equal(configuracao);
    }
    if (changed) {
        if (equipamento_)
            equipamento_->flush_evento_efetivo(mapper_);
        configuracao.equipamento_id.set(candidato); // refuses a device without id
        mapper_.dump(configuracao);
        candidato.configuracao_equipamento_id.set(configuracao); // refuses a configuration without id
        mapper_.dump(candidato);
    }

    const bool same = equipamento_ && equipamento_->id.value() == candidato.id.value() &&
                      equipamento_->configuracao_equipamento_id.foreign_key().value() ==
                          candidato.configuracao_equipamento_id.foreign_key().value() &&
                      !equipamento_->configuracao_equipamento_id.foreign_key().is_null();
    if (!same) {
        // Completed before it replaces the current device, so a failing load
        // leaves the old one in place.
        auto novo = std::make_shared<Equipamento>(candidato);
        novo->modelo_id.load();
        novo->configuracao_equipamento_id.load();
        equipamento_ = std::move(novo);
    }
    return changed;
}

Controller::EquipamentoAtual Controller::equipamento_atual()
{
    auto lock = std::make_shared<std::unique_lock<std::mutex>>(mutex_);
    return EquipamentoAtual(std::move(lock), equipamento_.get());
}

} // namespace UPS
} // namespace QEL
