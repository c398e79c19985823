/*
 * Implements the per-object SNMP handlers declared in the header. Agent handlers read clocks and
 * counters straight from SNMPServer. Device handlers go through DeviceHandler::handle, which takes
 * the controller's current device and passes it, with its effective reading, to the subclass's
 * value. Measurements become INTEGERs through medida and inteiro. A null field, no device, or a
 * DB::Exception from an unloaded related record gives NULL instead of failing the request.
 */
#include "qel/snmp/snmp_value.hpp"

#include <cmath>
#include <limits>

#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/snmp/snmp_server.hpp"
#include "qel/ups/controller.hpp"

namespace QEL { namespace SNMPValue {

using namespace Torvi::SNMP;
using DB::Model::Equipamento;
using DB::Model::Evento;

namespace {

DataPtr null() { return std::make_shared<Null>(); }
DataPtr integer(std::int64_t v) { return std::make_shared<Integer>(v); }

// INTEGER of a measurement, NULL when the reading does not have it.
DataPtr medida(const DB::NumericField<double>& campo) {
    // A missing measurement gives NULL, not 0, so an absent reading never looks like a zero one.
    if (campo.is_null()) return null();
    return integer(inteiro(campo.value()));
}

} // namespace

// The guards must come before the cast, because casting a non-finite or out-of-range double to int
// is undefined behaviour. For example, 12.9 gives 12 and -3.7 gives -3, since the cast truncates
// toward zero. NaN gives 0, and 3e9 gives INT_MAX.
int inteiro(double valor) {
    if (!std::isfinite(valor)) return 0;
    if (valor >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (valor <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(valor);
}

int carga_estimada(double tensao_bateria) {
    const long long volts = inteiro(tensao_bateria);
    // Works in long long, so 100 * volts cannot overflow even when inteiro clamped to INT_MAX. For
    // example, 12.9 V becomes 12, so (1200 - 1080) * 100 / 240 = 50. 10.4 V becomes 10 and gives
    // -33, which is clamped to 0.
    const long long carga = (100 * volts - 1080) * 100 / 240;
    return static_cast<int>(std::max(0LL, std::min(100LL, carga)));
}

int tensao_banco(int quantidade_baterias, double tensao_bateria) {
    // The voltage is truncated to whole volts before scaling. For example, 4 batteries at 12.6 V
    // give 4 * 10 * 12 = 480 tenths, which is 48.0 V. The product is formed in double and passed
    // through inteiro, so a huge count clamps instead of overflowing.
    return inteiro(double(quantidade_baterias) * 10.0 * inteiro(tensao_bateria));
}

int fonte_saida(bool rede_em_falha, bool modo_inversor, bool bypass_ativo) {
    // Battery wins over bypass when both hold. A mains failure without inverter mode falls through
    // to the bypass test.
    if (rede_em_falha && modo_inversor) return 5;
    if (bypass_ativo) return 4;
    return 3;
}

DataPtr DeviceHandler::handle(SNMPServer& agent) const {
    // The returned handle holds the controller's mutex for as long as it lives, so value runs
    // under it. A false handle means no UPS is connected.
    auto atual = agent.controller().equipamento_atual();
    if (!atual) return null();
    try {
        // The reading passed on is the device's evento_efetivo, so every device handler sees the
        // same record.
        return value(*atual, atual->evento_efetivo);
    } catch (const DB::Exception&) {
        // The model or configuration record is not loaded: no value, as
        // without a device, rather than an error for the whole request.
        return null();
    }
}

// --- From the agent -----------------------------------------------------------

DataPtr SysUpTime::handle(SNMPServer& agent) const { return std::make_shared<TimeTicks>(agent.get_sys_uptime()); }

DataPtr UpsIdentAgentSoftwareVersion::handle(SNMPServer&) const { return std::make_shared<String>("31"); }

DataPtr UpsSecondsOnBattery::handle(SNMPServer& agent) const { return integer(agent.seconds_on_battery()); }

DataPtr UpsEstimatedMinutesRemaining::handle(SNMPServer& agent) const {
    return integer(agent.estimated_minutes_remaining());
}

DataPtr UpsInputLineBads::handle(SNMPServer& agent) const {
    return std::make_shared<Counter32>(agent.input_line_bads());
}

DataPtr UpsConfigLowBatTime::handle(SNMPServer&) const { return integer(SNMPServer::low_battery_time); }

// --- From the device ------------------------------------------------------------

DataPtr UpsIdentModel::value(const Equipamento& e, const Evento&) const {
    // Reading through modelo_id throws DB::Exception when the model is not loaded, and handle
    // turns that into NULL.
    return std::make_shared<String>(e.modelo_id->descricao.value());
}

DataPtr UpsIdentUpsSoftwareVersion::value(const Equipamento& e, const Evento&) const {
    // Board version, a dot, then firmware version. For example, 3 and 12 give "3.12".
    return std::make_shared<String>(std::to_string(e.versao_placa.value()) + "." +
                                    std::to_string(e.configuracao_equipamento_id->versao_firmware.value()));
}

DataPtr UpsBatteryStatus::value(const Equipamento&, const Evento& l) const {
    return integer(l.bateria_baixa.value() ? 3 : 2);
}

DataPtr UpsEstimatedChargeRemaining::value(const Equipamento&, const Evento& l) const {
    // Checked here because carga_estimada takes a plain double and cannot report absence.
    if (l.tensao_bateria.is_null()) return null();
    return integer(carga_estimada(l.tensao_bateria.value()));
}

DataPtr UpsBatteryVoltage::value(const Equipamento& e, const Evento& l) const {
    if (l.tensao_bateria.is_null()) return null();
    // The battery count comes from the device record, while the voltage comes from the reading.
    return integer(tensao_banco(e.quantidade_baterias.value(), l.tensao_bateria.value()));
}

DataPtr UpsBatteryCurrent::value(const Equipamento&, const Evento& l) const { return medida(l.corrente_carregador); }

DataPtr UpsBatteryTemperature::value(const Equipamento&, const Evento& l) const { return medida(l.temperatura); }

DataPtr UpsInputVoltage::value(const Equipamento&, const Evento& l) const { return medida(l.tensao_entrada); }

DataPtr UpsOutputSource::value(const Equipamento&, const Evento& l) const {
    return integer(fonte_saida(l.rede_em_falha.value(), l.modo_inversor.value(), l.bypass_ativo.value()));
}

DataPtr UpsOutputVoltage::value(const Equipamento&, const Evento& l) const { return medida(l.tensao_saida); }

DataPtr UpsOutputPercentLoad::value(const Equipamento&, const Evento& l) const { return medida(l.carga); }

DataPtr UpsConfigInputVoltage::value(const Equipamento& e, const Evento&) const {
    return medida(e.tensao_entrada_nominal);
}

DataPtr UpsConfigOutputVoltage::value(const Equipamento& e, const Evento&) const {
    return medida(e.tensao_saida_nominal);
}

namespace {
// The limits of the output range in use: the 120 V ones when the 120 V
// output setting is not 0 (a NaN counts as not 0).
bool faixa_120v(const DB::Model::ConfiguracaoEquipamento& c) { return !(c.tensao_nominal_120v.value() == 0.0); }
} // namespace

DataPtr UpsConfigLowVoltageTransferPoint::value(const Equipamento& e, const Evento&) const {
    const auto& c = *e.configuracao_equipamento_id;
    // The 120 V or 220 V undervoltage limit, chosen by faixa_120v. The chosen field may still be
    // null and then gives NULL.
    return medida(faixa_120v(c) ? c.subtensao_120v : c.subtensao_220v);
}

DataPtr UpsConfigHighVoltageTransferPoint::value(const Equipamento& e, const Evento&) const {
    const auto& c = *e.configuracao_equipamento_id;
    return medida(faixa_120v(c) ? c.sobretensao_120v : c.sobretensao_220v);
}

}} // namespace QEL::SNMPValue
