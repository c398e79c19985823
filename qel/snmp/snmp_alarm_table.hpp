#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "torvi/snmp/ups.hpp"

namespace QEL {

// The UPS-MIB alarm table: the present alarms in order of addition, at most
// one per kind, with identifiers that grow from 1 and are never reused while
// the agent lives. Not locked: the agent guards it with its table lock.
class SNMPAlarmTable {
public:
    using Alarm = Torvi::SNMP::UPS::Alarm;

    // The new alarm, or nothing when one of that kind is present.
    std::optional<Alarm> add_alarm(int kind, std::uint32_t time);
    // The removed alarm, or nothing when none of that kind is present.
    std::optional<Alarm> remove_alarm(int kind);

    bool present(int kind) const;
    const std::vector<Alarm>& alarms() const { return alarms_; }

private:
    std::vector<Alarm> alarms_;
    int next_identifier_ = 1;
};

} // namespace QEL
