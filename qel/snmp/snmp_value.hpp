#pragma once
// The live values of the SNMP agent's UPS-MIB entries: one stateless class
// per managed object, evaluated on each request on the agent's thread.
#include <memory>

#include "torvi/snmp/data.hpp"

namespace QEL {
class SNMPServer;
namespace DB { namespace Model { class Equipamento; class Evento; } }

namespace SNMPValue {

using Torvi::SNMP::DataPtr;

class Handler {
public:
    virtual ~Handler() = default;
    // Called without the agent's table lock held: a device handler takes the
    // controller's mutex, which comes first in the lock order.
    virtual DataPtr handle(SNMPServer& agent) const = 0;
};

// A value read from the current device and its reading (the averages of
// the open run); NULL while no UPS is connected, and NULL when the device's
// model or configuration is not loaded or the reading lacks the measurement.
class DeviceHandler : public Handler {
public:
    DataPtr handle(SNMPServer& agent) const override;
    // Runs under the controller's mutex (the handle of the current device).
    virtual DataPtr value(const DB::Model::Equipamento& equipamento, const DB::Model::Evento& leitura) const = 0;
};

// Conversions to the UPS-MIB's units, truncating toward zero.
// Percent of charge from the voltage of one battery: 10.8 V is 0 %,
// 13.2 V is 100 %, on whole volts.
int carga_estimada(double tensao_bateria);
// Tenths of a volt of the whole bank, on whole volts of one battery.
int tensao_banco(int quantidade_baterias, double tensao_bateria);
// 5 battery, 4 bypass, 3 normal.
int fonte_saida(bool rede_em_falha, bool modo_inversor, bool bypass_ativo);
// A measurement as an INTEGER: NaN and infinities give 0, values beyond the
// 32-bit range are clamped.
int inteiro(double valor);

#define QEL_SNMP_HANDLER(Nome) \
    class Nome : public Handler { \
    public: \
        DataPtr handle(SNMPServer& agent) const override; \
    }
#define QEL_SNMP_DEVICE_HANDLER(Nome) \
    class Nome : public DeviceHandler { \
    public: \
        DataPtr value(const DB::Model::Equipamento& equipamento, const DB::Model::Evento& leitura) const override; \
    }

// Values from the agent itself.
QEL_SNMP_HANDLER(SysUpTime);
QEL_SNMP_HANDLER(UpsIdentAgentSoftwareVersion);
QEL_SNMP_HANDLER(UpsSecondsOnBattery);
QEL_SNMP_HANDLER(UpsEstimatedMinutesRemaining);
QEL_SNMP_HANDLER(UpsInputLineBads);
QEL_SNMP_HANDLER(UpsConfigLowBatTime);

// Values from the device.
QEL_SNMP_DEVICE_HANDLER(UpsIdentModel);
QEL_SNMP_DEVICE_HANDLER(UpsIdentUpsSoftwareVersion);
QEL_SNMP_DEVICE_HANDLER(UpsBatteryStatus);
QEL_SNMP_DEVICE_HANDLER(UpsEstimatedChargeRemaining);
QEL_SNMP_DEVICE_HANDLER(UpsBatteryVoltage);
QEL_SNMP_DEVICE_HANDLER(UpsBatteryCurrent);
QEL_SNMP_DEVICE_HANDLER(UpsBatteryTemperature);
QEL_SNMP_DEVICE_HANDLER(UpsInputVoltage);
QEL_SNMP_DEVICE_HANDLER(UpsOutputSource);
QEL_SNMP_DEVICE_HANDLER(UpsOutputVoltage);
QEL_SNMP_DEVICE_HANDLER(UpsOutputPercentLoad);
QEL_SNMP_DEVICE_HANDLER(UpsConfigInputVoltage);
QEL_SNMP_DEVICE_HANDLER(UpsConfigOutputVoltage);
QEL_SNMP_DEVICE_HANDLER(UpsConfigLowVoltageTransferPoint);
QEL_SNMP_DEVICE_HANDLER(UpsConfigHighVoltageTransferPoint);

#undef QEL_SNMP_HANDLER
#undef QEL_SNMP_DEVICE_HANDLER

} // namespace SNMPValue
} // namespace QEL
