#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include "qel/snmp/snmp_alarm_table.hpp"
#include "qel/snmp/snmp_receptor.hpp"
#include "qel/ups/types.hpp"
#include "torvi/snmp/message.hpp"

namespace QEL {
namespace Server { class Config; }
namespace DB { class BasicORMapper; namespace Model { class Equipamento; } }
namespace UPS { class Controller; }
namespace SNMPValue { class Handler; }

struct SNMPOpcoes {
    // "::" is every address of both families (IPv4 through mapped
    // addresses), falling back to "0.0.0.0" where IPv6 is off.
    std::string endereco = "::";
    std::uint16_t porta = 11161; // 0: any free port (tests)
    // Repetition of the on-battery trap.
    std::chrono::milliseconds intervalo_trap_bateria = std::chrono::seconds(60);
};

// The SNMP agent: answers GET and GETNEXT of version 1 and 2c for the system
// group and the UPS-MIB (RFC 1628) on UDP 11161, keeps the UPS-MIB alarm
// table from the device events, and sends version-1 traps (on battery,
// repeated while it lasts; alarm added; alarm removed) to the notification
// recipients whose address is an IP address.
//
// Threads: the agent's own thread runs its event loop (requests, answers,
// the on-battery timer, trap sends). event_arrived runs on the thread that
// emits device events, under the controller's mutex.
//
// Lock order: the controller's mutex before the table lock. The event path
// already holds the controller's mutex when it takes the table lock, so the
// request path never calls a value handler (which takes the controller's
// mutex) while it holds the table lock: it copies the table under the lock
// and evaluates after releasing it. Nothing here asks the controller for the
// current device from an event listener.
class SNMPServer {
public:
    using Bytes = Torvi::SNMP::Bytes;
    using Alarm = Torvi::SNMP::UPS::Alarm;

    static constexpr std::uint16_t porta_padrao = 11161;
    // upsConfigLowBattTime, minutes: the UPS reports low battery with this
    // much time left.
    static constexpr int low_battery_time = 6;

    using Opcoes = SNMPOpcoes;

    // One leaf of the MIB: a fixed value or a handler evaluated on request.
    struct SNMPEntry {
        Torvi::SNMP::OIDPtr oid;
        Torvi::SNMP::DataPtr value;
        std::shared_ptr<const SNMPValue::Handler> handler;
    };
    // Sorted by OID, the order of GETNEXT.
    using Tabela = std::vector<SNMPEntry>;

    // Binds the socket (throws Torvi::Exception with the reason when the
    // port is taken) and builds the table; the loop starts with start().
    SNMPServer(DB::BasicORMapper& mapper, UPS::Controller& controller, Server::Config& config,
               Opcoes opcoes = Opcoes());
    ~SNMPServer();
    SNMPServer(const SNMPServer&) = delete;
    SNMPServer& operator=(const SNMPServer&) = delete;

    // Both safe to call twice. The table, alarms and counters survive a
    // stop and a start.
    void start();
    void stop();

    // event_arrived on the controller's evento_signal, and off again.
    void connect();
    void disconnect();

    // Adds or removes alarms by the event type (the device is not used).
    void event_arrived(const DB::Model::Equipamento& equipamento, UPS::Types::TipoEvento tipo);

    // The answer to one request datagram; empty when it gets none
    // (undecodable, unsupported, another version, wrong community).
    Bytes handle_snmp(const Bytes& request);
    Bytes handle_snmp(const std::uint8_t* request, std::size_t length);

    // Hundredths of a second since the agent was built (wraps at 2^32).
    std::uint32_t get_sys_uptime() const;
    // 0 while not on battery.
    int seconds_on_battery() const;
    // 6 - whole minutes on battery, 0 from six minutes on.
    int estimated_minutes_remaining() const;
    std::uint32_t input_line_bads() const;

    UPS::Controller& controller() { return controller_; }
    // The port bound (the chosen one when Opcoes::porta was 0).
    std::uint16_t porta() const;
    // The IPv4 address sent in traps, host order.
    std::uint32_t agent_address() const { return agent_address_; }
    std::vector<Alarm> alarms() const;
    std::vector<ReceptorTrap> receptores() const;
    std::shared_ptr<const Tabela> tabela() const;

private:
    struct Loop; // event loop, socket, timer, thread: kept out of this header

    void add_alarm(int kind);
    void remove_alarm(int kind);
    // Sends with the configured community to every receiver, from the
    // agent's socket (source port 11161), on the loop's thread.
    void send_trap(Torvi::SNMP::Trap& trap);
    void send_trap_on_battery();
    void reset_timer();
    void cancel_timer();
    void timer_timeout();
    void init_snmp_table();
    // Rebuilds the table from the fixed entries and the alarm table.
    // Called with the table lock held.
    void update_snmp_table_alarm_entries();
    void init_receivers();
    void init_local_address();
    void start_receive();
    void handle_receive(const boost::system::error_code& error, std::size_t length);
    Torvi::SNMP::DataPtr evaluate(const SNMPEntry& entry);

    std::string comunidade() const;

    DB::BasicORMapper& mapper_;
    UPS::Controller& controller_;
    Server::Config& config_;
    Opcoes opcoes_;
    const std::chrono::steady_clock::time_point start_time_;
    std::uint32_t agent_address_ = 0x7F000001;
    std::unique_ptr<Loop> loop_;
    boost::signals2::scoped_connection conexao_;

    // The table lock: guards everything below.
    mutable std::mutex mutex_;
    std::vector<SNMPEntry> fixas_;
    std::shared_ptr<const Tabela> tabela_;
    SNMPAlarmTable alarm_table_;
    std::vector<ReceptorTrap> receptores_;
    std::uint32_t input_line_bads_ = 0;
    // Start of the current on-battery period (whole seconds), or nothing.
    std::optional<std::chrono::system_clock::time_point> on_battery_since_;
};

} // namespace QEL
