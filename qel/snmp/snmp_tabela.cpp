// The agent's MIB: the system group and the UPS-MIB (RFC 1628) as a table
// sorted by OID, fixed values beside handlers evaluated on request, and the
// alarm table's rows rebuilt on every alarm change. Requests and the socket
// loop are in snmp_server.cpp.
#include "qel/snmp/snmp_server.hpp"

#include <algorithm>

#include "qel/snmp/snmp_value.hpp"

namespace QEL {

using namespace Torvi::SNMP;

namespace {

// Prefixes the OIDs below are built from; alarm_entry is the column base of the indexed alarm
// rows.
const std::string mib2 = "1.3.6.1.2.1";
const std::string ups_mib = "1.3.6.1.2.1.33";
const std::string alarm_entry = "1.3.6.1.2.1.33.1.6.2.1";

// Adds a fixed-value leaf; the template overload instead adds a leaf whose value a
// default-constructed handler H computes on each request.
void add_entry(std::vector<SNMPServer::SNMPEntry>& list, const std::string& oid, DataPtr value) {
    list.push_back({std::make_shared<OID>(oid), std::move(value), nullptr});
}

template <class H>
void add_entry(std::vector<SNMPServer::SNMPEntry>& list, const std::string& oid) {
    list.push_back({std::make_shared<OID>(oid), nullptr, std::make_shared<const H>()});
}

// Shorthands for the shared Integer and String values the fixed leaves hold; one value object may
// back several OIDs.
DataPtr integer(std::int64_t v) { return std::make_shared<Integer>(v); }
DataPtr text(const std::string& t) { return std::make_shared<String>(t); }

} // namespace

// Entries are not collected in OID order (the .1 instances follow all the bare columns);
// update_snmp_table_alarm_entries sorts the combined table. Only fixas_ and the first published
// table are set under the lock.
void SNMPServer::init_snmp_table() {
    using namespace SNMPValue;
    std::vector<SNMPEntry> t;
    // MIB-II system group, sys.1.0 to sys.7.0; sysUpTime is the only one computed on request.
    const std::string sys = mib2 + ".1.";
    add_entry(t, sys + "1.0", text("RAD Odada ZA"));
    add_entry(t, sys + "2.0", std::make_shared<OID>(std::string("1.3.6.1.4.1.935")));
    add_entry<SysUpTime>(t, sys + "3.0");
    add_entry(t, sys + "4.0", text("Pilvar"));
    add_entry(t, sys + "5.0", text("NobreakQEL"));
    add_entry(t, sys + "6.0", text("Laboratorio"));
    add_entry(t, sys + "7.0", integer(79));

    const std::string u = ups_mib + ".1.";
    add_entry(t, u + "1.1.0", text("Corvanta"));
    add_entry<UpsIdentModel>(t, u + "1.2.0");
    add_entry<UpsIdentUpsSoftwareVersion>(t, u + "1.3.0");
    add_entry<UpsIdentAgentSoftwareVersion>(t, u + "1.4.0");
    add_entry(t, u + "1.5.0", text(""));

    add_entry<UpsBatteryStatus>(t, u + "2.1.0");
    add_entry<UpsSecondsOnBattery>(t, u + "2.2.0");
    add_entry<UpsEstimatedMinutesRemaining>(t, u + "2.3.0");
    add_entry<UpsEstimatedChargeRemaining>(t, u + "2.4.0");
    add_entry<UpsBatteryVoltage>(t, u + "2.5.0");
    add_entry<UpsBatteryCurrent>(t, u + "2.6.0");
    add_entry<UpsBatteryTemperature>(t, u + "2.7.0");

    add_entry<UpsInputLineBads>(t, u + "3.1.0");
    add_entry(t, u + "3.2.0", integer(1));
    // Input, output and bypass tables: each column under its own OID (the
    // names earlier releases answered) and, for managers that poll RFC 1628
    // instances, the same column with the row index .1 of the one line.
    const std::string in = u + "3.3.1.";
    // Each bare column OID and its .1 instance are separate leaves; after sorting, GETNEXT visits
    // in.1, in.1.1, in.2, in.2.1 and so on.
    add_entry(t, in + "1", integer(0));
    add_entry(t, in + "2", integer(600));
    add_entry<UpsInputVoltage>(t, in + "3");
    add_entry(t, in + "4", integer(0));
    add_entry(t, in + "5", integer(0));
    add_entry(t, in + "1.1", integer(1));
    add_entry(t, in + "2.1", integer(600));
    add_entry<UpsInputVoltage>(t, in + "3.1");
    add_entry(t, in + "4.1", integer(0));
    add_entry(t, in + "5.1", integer(0));

    add_entry<UpsOutputSource>(t, u + "4.1.0");
    add_entry(t, u + "4.2.0", integer(600));
    add_entry(t, u + "4.3.0", integer(1));
    // The 4.4 and 4.4.1 prefixes are leaves too, so a GETNEXT walk returns them before the output
    // columns.
    add_entry(t, u + "4.4", integer(1));
    add_entry(t, u + "4.4.1", integer(1));
    const std::string out = u + "4.4.1.";
    add_entry<UpsOutputVoltage>(t, out + "1");
    add_entry<UpsOutputVoltage>(t, out + "2");
    add_entry(t, out + "3", integer(0));
    add_entry(t, out + "4", integer(0));
    add_entry<UpsOutputPercentLoad>(t, out + "5");
    add_entry(t, out + "1.1", integer(1));
    add_entry<UpsOutputVoltage>(t, out + "2.1");
    add_entry(t, out + "3.1", integer(0));
    add_entry(t, out + "4.1", integer(0));
    add_entry<UpsOutputPercentLoad>(t, out + "5.1");

    add_entry(t, u + "5.1.0", integer(600));
    add_entry(t, u + "5.2.0", integer(0));
    const std::string bypass = u + "5.3.1.";
    // The four bypass columns without an index hold 0; the .1 instance of the first holds 1, and
    // the rest hold 0.
    for (const char* col : {"1", "2", "3", "4"}) add_entry(t, bypass + col, integer(0));
    add_entry(t, bypass + "1.1", integer(1));
    for (const char* col : {"2.1", "3.1", "4.1"}) add_entry(t, bypass + col, integer(0));

    for (const char* id : {"7.1.0", "7.2.0", "7.3.0"}) add_entry(t, u + id, integer(0));
    add_entry(t, u + "7.4.0", text(""));
    add_entry(t, u + "7.5.0", std::make_shared<TimeTicks>(0));
    add_entry(t, u + "7.6.0", integer(0));
    for (const char* id : {"8.1.0", "8.2.0", "8.3.0", "8.4.0", "8.5.0"}) add_entry(t, u + id, integer(0));

    add_entry<UpsConfigInputVoltage>(t, u + "9.1.0");
    add_entry(t, u + "9.2.0", integer(600));
    add_entry<UpsConfigOutputVoltage>(t, u + "9.3.0");
    add_entry(t, u + "9.4.0", integer(600));
    add_entry(t, u + "9.5.0", integer(0));
    add_entry(t, u + "9.6.0", integer(0));
    add_entry<UpsConfigLowBatTime>(t, u + "9.7.0");
    add_entry(t, u + "9.8.0", integer(0));
    add_entry<UpsConfigLowVoltageTransferPoint>(t, u + "9.9.0");
    add_entry<UpsConfigHighVoltageTransferPoint>(t, u + "9.10.0");

    // The lock is held here as update_snmp_table_alarm_entries requires.
    std::lock_guard<std::mutex> lock(mutex_);
    fixas_ = std::move(t);
    update_snmp_table_alarm_entries();
}

// Publishes a new table each time, sorted: a copy of fixas_, the alarm count and two sets of rows
// per alarm. The caller holds the table lock.
void SNMPServer::update_snmp_table_alarm_entries() {
    auto t = std::make_shared<Tabela>(fixas_);
    const auto& alarms = alarm_table_.alarms();
    // upsAlarmsPresent, the number of alarms whose rows follow.
    add_entry(*t, ups_mib + ".1.6.1.0", integer(static_cast<std::int64_t>(alarms.size())));
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        const Alarm& a = alarms[i];
        // The three values are shared by the positional and the indexed leaf of each column.
        const auto descr = std::make_shared<OID>(std::string(Torvi::SNMP::UPS::alarm_oid(a.kind)));
        const auto time = std::make_shared<TimeTicks>(a.time);
        const auto id = integer(a.identifier);
        // Rows by position, as earlier releases numbered them...
        const std::string row = ups_mib + ".1.6.2." + std::to_string(i + 1);
        add_entry(*t, row + ".1", id);
        add_entry(*t, row + ".2", descr);
        add_entry(*t, row + ".3", time);
        // ...and the RFC 1628 instances, indexed by upsAlarmId.
        const std::string index = "." + std::to_string(a.identifier);
        add_entry(*t, alarm_entry + ".1" + index, id);
        add_entry(*t, alarm_entry + ".2" + index, descr);
        add_entry(*t, alarm_entry + ".3" + index, time);
    }
    // The lower_bound in handle_snmp depends on this order; it uses the same comparison as
    // arcs_less.
    std::sort(t->begin(), t->end(),
              [](const SNMPEntry& a, const SNMPEntry& b) { return compare(a.oid->arcs(), b.oid->arcs()) < 0; });
    // Readers that copied the old pointer keep using the old table until they drop it.
    tabela_ = std::move(t);
}

// Only the pointer is copied under the lock; the table it points to is not changed afterwards.
std::shared_ptr<const SNMPServer::Tabela> SNMPServer::tabela() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tabela_;
}

} // namespace QEL
