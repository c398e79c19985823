/*
 * Keeps the active alarms, at most one per kind. add_alarm refuses a kind that is already present
 * and otherwise gives the new alarm the next identifier. remove_alarm takes the alarm of a kind
 * out and returns a copy of it.
 */
#include "qel/snmp/snmp_alarm_table.hpp"

#include <algorithm>

namespace QEL {

bool SNMPAlarmTable::present(int kind) const {
    return std::any_of(alarms_.begin(), alarms_.end(), [kind](const Alarm& a) { return a.kind == kind; });
}

std::optional<SNMPAlarmTable::Alarm> SNMPAlarmTable::add_alarm(int kind, std::uint32_t time) {
    if (present(kind)) return std::nullopt;
    Alarm alarm;
    alarm.kind = kind;
    // Identifiers only increase and are not reused after an alarm is removed.
    alarm.identifier = next_identifier_++;
    alarm.time = time;
    alarms_.push_back(alarm);
    return alarm;
}

std::optional<SNMPAlarmTable::Alarm> SNMPAlarmTable::remove_alarm(int kind) {
    auto it = std::find_if(alarms_.begin(), alarms_.end(), [kind](const Alarm& a) { return a.kind == kind; });
    if (it == alarms_.end()) return std::nullopt;
    Alarm removed = *it;
    alarms_.erase(it);
    return removed;
}

} // namespace QEL
