/*
 * Maps alarm kinds to their UPS-MIB alarm OID text and fills the binding lists of the on-battery
 * and alarm-entry traps, which Trap::build calls while it assembles the PDU.
 */
#include "torvi/snmp/ups.hpp"

namespace Torvi { namespace SNMP { namespace UPS {

const char* alarm_oid(int kind) {
    switch (kind) {
    case Alarm::ON_BATTERY: return "1.3.6.1.2.1.33.1.6.3.2";
    case Alarm::LOW_BATTERY: return "1.3.6.1.2.1.33.1.6.3.3";
    case Alarm::INPUT_BAD: return "1.3.6.1.2.1.33.1.6.3.6";
    case Alarm::OUTPUT_OVERLOAD: return "1.3.6.1.2.1.33.1.6.3.8";
    case Alarm::ON_BYPASS: return "1.3.6.1.2.1.33.1.6.3.9";
    // COMMUNICATIONS_LOST and any kind outside the enum both land here.
    default: return "1.3.6.1.2.1.33.1.6.3.20";
    }
}

void TrapOnBattery::init_bindings(Complex& list) const {
    set_binding_value(list, "1.3.6.1.2.1.33.1.2.3.0", std::make_shared<Integer>(minutes_remaining_));
    set_binding_value(list, "1.3.6.1.2.1.33.1.2.2.0", std::make_shared<Integer>(seconds_on_battery_));
    set_binding_value(list, "1.3.6.1.2.1.33.1.9.7.0", std::make_shared<Integer>(low_battery_time_));
}

void TrapAlarmEntry::init_bindings(Complex& list) const {
    set_binding_value(list, "1.3.6.1.2.1.33.1.6.2.1.1", std::make_shared<Integer>(alarm_.identifier));
    // The alarm's description goes out as an OID value naming its kind, not as text.
    set_binding_value(list, "1.3.6.1.2.1.33.1.6.2.1.2", std::make_shared<OID>(std::string(alarm_oid(alarm_.kind))));
}

}}} // namespace Torvi::SNMP::UPS
