#include "qel/ups/controller.hpp"

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"
#include "torvi/texto.hpp"

#include <iostream>
#include <sstream>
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

const SerieRecente& Controller::EquipamentoAtual::serie_recente() const
{
    check_connected();
    return *serie_;
}

void Controller::EquipamentoAtual::check_connected() const
{
    if (!equipamento_)
        throw Protocol::Exception("Equipamento nao conectado");
}

// --- controller --------------------------------------------------------------

namespace {

void avisar(const std::string& texto) { Torvi::Diagnostico() << "Controller: " << texto; }

int geracao(const Protocol::PacoteResposta& pacote)
{
    return dynamic_cast<const Protocol::PacoteResposta20*>(&pacote) ? 20 : 10;
}

int geracao(const Protocol::PacoteDados& pacote)
{
    return dynamic_cast<const Protocol::PacoteDados20*>(&pacote) ? 20 : 10;
}

} // namespace

Controller::Controller(DB::BasicORMapper& mapper, std::chrono::milliseconds retentativa)
    : state_(&WaitResposta::instance()), mapper_(mapper), gravacao_(mapper, avisar), retentativa_(retentativa),
      tracker_(this, [](Controller*) {})
{
    reset();
    retentativa_thread_ = std::thread([this] { retentar(); });
}

Controller::~Controller()
{
    // First of all, so that tracked slots stop calling in.
    tracker_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parar_ = true;
    }
    retentativa_cv_.notify_all();
    retentativa_thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            gravacao_.encerrar();
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "Controller::~Controller(): " << e.what();
        }
    }
    std::ostringstream resumo;
    for (std::size_t i = 0; i < MOTIVOS_REJEICAO; ++i)
        if (const std::uint64_t n = rejeicoes_[i].load())
            resumo << (resumo.tellp() > 0 ? ", " : "") << motivo_rejeicao_text(static_cast<MotivoRejeicao>(i)) << " "
                   << n;
    if (resumo.tellp() > 0)
        avisar("leituras descartadas por valores impossíveis: " + resumo.str() + ".");
}

void Controller::retentar()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!parar_) {
        if (gravacao_.pendentes() == 0 && !gravacao_.em_falha()) {
            retentativa_cv_.wait(lock, [this] { return parar_ || gravacao_.pendentes() > 0 || gravacao_.em_falha(); });
            continue;
        }
        // Rows wait: look again every period, not at every new row (each of
        // those already tries on its own).
        if (retentativa_cv_.wait_for(lock, retentativa_, [this] { return parar_; }))
            break;
        try {
            gravacao_.tentar_pendentes();
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "Controller::retentar(): " << e.what();
        }
    }
}

void Controller::acordar_retentativa()
{
    if (gravacao_.pendentes() > 0 || gravacao_.em_falha())
        retentativa_cv_.notify_one();
}

std::size_t Controller::gravacoes_pendentes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return gravacao_.pendentes();
}

void Controller::rejeitar(const LeituraImplausivel& leitura)
{
    // Counted always, told once per reason: a noisy line sends many.
    if (rejeicoes_[static_cast<std::size_t>(leitura.motivo)].fetch_add(1) > 0)
        return;
    std::ostringstream texto;
    if (leitura.motivo == MotivoRejeicao::Geracao) {
        texto << "leitura descartada: pacote de dados da geração " << leitura.valor << " de protocolo, mas o nobreak "
              << "identificado fala a geração " << leitura.minimo;
    } else {
        texto << "leitura descartada: " << leitura.campo << " = " << leitura.valor << " " << leitura.unidade
              << " está fora da faixa física de " << leitura.minimo << " a " << leitura.maximo << " "
              << leitura.unidade;
    }
    texto << ". Verifique o cabo e a porta serial (ruído na linha ou outro aparelho nela); as próximas leituras "
             "descartadas por este motivo são apenas contadas.";
    avisar(texto.str());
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
            equipamento_->flush_evento_efetivo(gravacao_);
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "Controller::reset(): " << e.what();
        }
        acordar_retentativa();
    }
    equipamento_.reset();
    serie_recente_.limpar();
    geracao_ = 0;
    set_state(WaitResposta::instance());
}

void Controller::write_evento(TipoEvento tipo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!equipamento_)
        return;
    // Stored or kept for later: either way the event happened and is told.
    equipamento_->registrar_evento(gravacao_, tipo);
    acordar_retentativa();
    evento_signal(*equipamento_, tipo);
}

void Controller::write_evento(const Protocol::PacoteDados& pacote)
{
    const Evento evento = pacote.get_evento(); // decoded before taking the lock
    if (const auto implausivel = verificar_leitura(evento)) {
        rejeitar(*implausivel);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!equipamento_)
        return;
    if (geracao(pacote) != geracao_) {
        rejeitar(LeituraImplausivel{MotivoRejeicao::Geracao, "geracao", double(geracao(pacote)), double(geracao_),
                                    double(geracao_), ""});
        return;
    }
    // The reading is what the UPS said whatever becomes of its row: the
    // chart series takes it before the database is asked.
    serie_recente_.registrar(equipamento_->id.value(), evento);
    const std::vector<TipoEvento> changes = equipamento_->find_changes(evento);
    // The reading and the events it raises go in one transaction: a state
    // change closes a run, opens one and stores its events, and one sync of
    // the disk instead of three keeps the event's delay low when the disk
    // is busy. The events are told once they are stored (or kept for later).
    gravacao_.abrir_lote();
    try {
        equipamento_->registrar_evento(gravacao_, evento);
        for (TipoEvento tipo : changes) equipamento_->registrar_evento(gravacao_, tipo);
    } catch (...) {
        gravacao_.fechar_lote();
        throw;
    }
    gravacao_.fechar_lote();
    if (equipamento_->contagem_efetivo > 0) {
        auto& efetivo = equipamento_->evento_efetivo;
        if (efetivo.id.is_null() && gravacao_.pendentes() == 0 && gravacao_.id_execucao())
            efetivo.id = *gravacao_.id_execucao();
        // A delete of the data rows takes the open run's row with it; it
        // comes back now rather than when the run closes.
        gravacao_.conferir_execucao(efetivo);
        equipamento_->evento_referencia.id = efetivo.id;
    }
    acordar_retentativa();
    for (TipoEvento tipo : changes) evento_signal(*equipamento_, tipo);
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
        if (equipamento_) {
            equipamento_->flush_evento_efetivo(gravacao_);
            acordar_retentativa();
        }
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
        if (equipamento_) {
            // Another UPS on the line: the old one's run is closed, not lost.
            equipamento_->flush_evento_efetivo(gravacao_);
            acordar_retentativa();
        }
        // The series is one device's: another UPS starts its own.
        if (!equipamento_ || equipamento_->id.value() != novo->id.value())
            serie_recente_.limpar();
        equipamento_ = std::move(novo);
    }
    geracao_ = geracao(pacote);
    return changed;
}

Controller::EquipamentoAtual Controller::equipamento_atual()
{
    auto lock = std::make_shared<std::unique_lock<std::mutex>>(mutex_);
    return EquipamentoAtual(std::move(lock), equipamento_.get(), serie_recente_);
}

} // namespace UPS
} // namespace QEL
