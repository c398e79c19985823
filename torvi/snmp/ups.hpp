#pragma once
// The UPS-MIB (RFC 1628) traps: on battery, alarm entry added and removed.
#include <cstdint>
#include <string>

#include "torvi/snmp/message.hpp"

namespace Torvi { namespace SNMP { namespace UPS {

// One row of the UPS-MIB alarm table.
struct Alarm {
    // The condition; alarm_oid() gives its well-known UPS-MIB alarm.
    enum Kind : int {
        ON_BATTERY = 0,
        LOW_BATTERY = 1,
        INPUT_BAD = 2,
        OUTPUT_OVERLOAD = 3,
        ON_BYPASS = 4,
        COMMUNICATIONS_LOST = 5
    };

    int kind = ON_BATTERY;
    int identifier = 0;
    // sysUpTime when it was added, in hundredths of a second.
    std::uint32_t time = 0;
};

// upsAlarmOnBattery, upsAlarmLowBattery, upsAlarmInputBad,
// upsAlarmOutputOverload, upsAlarmOnBypass; any other kind
// upsAlarmCommunicationsLost.
const char* alarm_oid(int kind);

class TrapOnBattery : public Trap {
public:
    TrapOnBattery(std::string enterprise, std::uint32_t agent_address, std::uint32_t time_stamp,
                  int minutes_remaining, int seconds_on_battery, int low_battery_time)
        : Trap(std::move(enterprise), agent_address, time_stamp),
          minutes_remaining_(minutes_remaining),
          seconds_on_battery_(seconds_on_battery),
          low_battery_time_(low_battery_time) {}

protected:
    // upsEstimatedMinutesRemaining, upsSecondsOnBattery, upsConfigLowBattTime.
    void init_bindings(Complex& list) const override;

private:
    int minutes_remaining_;
    int seconds_on_battery_;
    int low_battery_time_;
};

class TrapAlarmEntry : public Trap {
public:
    TrapAlarmEntry(std::string enterprise, std::uint32_t agent_address, std::uint32_t time_stamp, Alarm alarm)
        : Trap(std::move(enterprise), agent_address, time_stamp), alarm_(alarm) {}

protected:
    // upsAlarmId and upsAlarmDescr, named by their column OIDs.
    void init_bindings(Complex& list) const override;

private:
    Alarm alarm_;
};

class TrapAlarmEntryAdded : public TrapAlarmEntry {
    using TrapAlarmEntry::TrapAlarmEntry;
};

class TrapAlarmEntryRemoved : public TrapAlarmEntry {
    using TrapAlarmEntry::TrapAlarmEntry;
};

}}} // namespace Torvi::SNMP::UPS
