// The SNMP agent at work: its socket loop, the answers to requests, the
// alarms kept from device events and the traps they send. The MIB table it
// answers from is built in snmp_tabela.cpp.
#include "qel/snmp/snmp_server.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/config/config.hpp"
#include "qel/snmp/snmp_value.hpp"
#include "qel/ups/controller.hpp"
#include "torvi/exception.hpp"
#include "torvi/texto.hpp"

namespace QEL {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace Torvi::SNMP;
using Torvi::SNMP::UPS::TrapAlarmEntryAdded;
using Torvi::SNMP::UPS::TrapAlarmEntryRemoved;
using Torvi::SNMP::UPS::TrapOnBattery;

namespace {

// The largest answer a UDP datagram carries.
constexpr std::size_t max_datagram = 65507;

// Ordering for std::lower_bound over the table; it must agree with the comparator the table is
// sorted with in update_snmp_table_alarm_entries, so both use compare on arcs.
bool arcs_less(const SNMPServer::SNMPEntry& a, const OID::Arcs& b) { return compare(a.oid->arcs(), b) < 0; }

// Community strings are compared in time independent of where they differ.
bool same_community(const std::string& a, const std::string& b) {
    // A length mismatch returns at once; equal-length strings go through the XOR loop, which
    // visits every byte instead of stopping at the first difference.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// Everything tied to the event loop. The receive buffer and the sender endpoint are reused by each
// async_receive_from, so only one receive may be pending at a time.
struct SNMPServer::Loop {
    asio::io_context io;
    udp::socket socket{io};
    asio::steady_timer timer{io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    udp::endpoint remetente;
    // Receive space; a longer datagram completes with message_size, which handle_receive still
    // passes on with the bytes received.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
    // Touched only on the loop's thread.
    bool recebendo = false;
    // Counts timer resets and cancels; a timer handler acts only if the count it captured is still
    // current.
    std::uint64_t geracao_timer = 0;
    bool v6 = false;

    void open(const std::string& endereco, std::uint16_t porta) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(endereco, ec);
        if (ec) throw Torvi::Exception("SNMP: endereco invalido \"" + endereco + "\": " + ec.message());
        // For "::", a dual-stack IPv6 bind is tried first; if it fails, the same port is retried
        // on 0.0.0.0. Any other address is bound as given, with no fallback.
        if (address.is_v6() && address.to_v6().is_unspecified() && bind(udp::endpoint(address, porta), true))
            return;
        if (address.is_v6() && address.to_v6().is_unspecified()) address = asio::ip::address_v4::any();
        if (!bind(udp::endpoint(address, porta), false))
            throw Torvi::Exception("SNMP: nao foi possivel abrir a porta UDP " + std::to_string(porta) + ": " +
                                   last_error + ". Verifique se outro agente SNMP a esta usando.");
    }

    bool bind(const udp::endpoint& endpoint, bool dual_stack) {
        boost::system::error_code ec;
        // Closing first lets a second attempt reuse the socket; a failed step leaves ec set, so
        // the later steps are skipped.
        socket.close(ec);
        socket.open(endpoint.protocol(), ec);
        if (!ec && dual_stack) socket.set_option(asio::ip::v6_only(false), ec);
        if (!ec) socket.bind(endpoint, ec);
        // Answers and traps never wait for the kernel: a datagram that
        // does not fit the send buffer is lost, as UDP may lose it anyway.
        if (!ec) socket.non_blocking(true, ec);
        if (ec) {
            last_error = ec.message();
            socket.close(ec);
            return false;
        }
        v6 = endpoint.address().is_v6();
        return true;
    }

    std::optional<udp::endpoint> endpoint_of(const ReceptorTrap& r) const {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(r.endereco, ec);
        if (ec) return std::nullopt;
        if (v6 && address.is_v4())
            address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
        else if (!v6 && address.is_v6())
            return std::nullopt;
        return udp::endpoint(address, r.porta);
    }

    std::string last_error;
};

SNMPServer::SNMPServer(DB::BasicORMapper& mapper, UPS::Controller& controller, Server::Config& config,
                       Opcoes opcoes)
    : mapper_(mapper),
      controller_(controller),
      config_(config),
      opcoes_(std::move(opcoes)),
      start_time_(std::chrono::steady_clock::now()),
      loop_(std::make_unique<Loop>()) {
    // The socket is bound first, so a taken port throws before the table is built; if
    // init_local_address finds nothing, agent_address_ keeps its loopback default.
    loop_->open(opcoes_.endereco, opcoes_.porta);
    init_snmp_table();
    init_local_address();
}

SNMPServer::~SNMPServer() {
    // The signal is cut before the loop stops, so event_arrived cannot run while the loop and
    // members are being destroyed.
    disconnect();
    stop();
}

void SNMPServer::start() {
    if (loop_->thread.joinable()) return;
    // restart clears the stopped state left by an earlier stop, without which run would return at
    // once; the work guard keeps run from returning while nothing is pending.
    loop_->io.restart();
    loop_->work.emplace(asio::make_work_guard(loop_->io));
    // After a stop and a start, the receive left pending from before still owns the buffer, so
    // recebendo prevents a second one.
    asio::post(loop_->io, [this] {
        if (!loop_->recebendo) start_receive();
    });
    loop_->thread = std::thread([this] {
        // An exception escaping a handler ends run; it is logged and run is re-entered, so only a
        // normal return ends the thread.
        for (;;) {
            try {
                loop_->io.run();
                return;
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "SNMPServer::run(): " << e.what();
            }
        }
    });
}

void SNMPServer::stop() {
    if (!loop_->thread.joinable()) return;
    // Dropping the guard and stopping makes run return even with a receive pending; pending
    // handlers stay queued for a later start.
    loop_->work.reset();
    loop_->io.stop();
    loop_->thread.join();
}

void SNMPServer::connect() {
    conexao_ = controller_.evento_signal.connect(
        [this](const DB::Model::Equipamento& e, UPS::Types::TipoEvento tipo) { event_arrived(e, tipo); });
}

void SNMPServer::disconnect() { conexao_.disconnect(); }

std::uint16_t SNMPServer::porta() const {
    boost::system::error_code ec;
    return loop_->socket.local_endpoint(ec).port();
}

std::string SNMPServer::comunidade() const { return config_.get(&Server::Config::snmp_comunidade_); }

// --- Requests -----------------------------------------------------------------

DataPtr SNMPServer::evaluate(const SNMPEntry& entry) {
    // A fixed value wins; otherwise the handler computes it now and may throw, which handle_snmp
    // turns into genErr.
    if (entry.value) return entry.value;
    return entry.handler->handle(*this);
}

SNMPServer::Bytes SNMPServer::handle_snmp(const Bytes& request) { return handle_snmp(request.data(), request.size()); }

SNMPServer::Bytes SNMPServer::handle_snmp(const std::uint8_t* bytes, std::size_t length) {
    GetRequest request;
    if (!request.parse(bytes, length)) return {};
    const long version = request.version();
    if (version != Version::v1 && version != Version::v2c) return {};
    // A parse failure, another version or a community mismatch yields an empty answer, which
    // handle_receive does not send, so the manager sees a timeout.
    if (!same_community(request.community(), comunidade())) return {};

    // The table is replaced, never changed in place: this copy of the
    // pointer is a consistent view without the lock.
    const auto table = tabela();
    GetResponse response(version, request.community(), request.request_id());
    // Any PDU other than GETNEXT is treated as GET here.
    const bool next = request.pdu_tag() == Tag::get_next_request;
    const auto& bindings = request.bindings();
    std::vector<Binding> answers;
    answers.reserve(bindings.size());
    int status = ErrorStatus::no_error;
    int index = 0;
    // Stops at the first error, since an error answer carries the original bindings and a single
    // error-index.
    for (std::size_t i = 0; i < bindings.size() && status == ErrorStatus::no_error; ++i) {
        const auto& arcs = bindings[i].name->arcs();
        // lower_bound gives the first entry at or after the requested OID. For GETNEXT an exact
        // match is stepped past; for GET anything but an exact match is not found. Example: a
        // request for 1.3.6.1.2.1.1 finds 1.3.6.1.2.1.1.1.0, which GETNEXT returns and GET
        // rejects.
        auto it = std::lower_bound(table->begin(), table->end(), arcs, arcs_less);
        if (next) {
            if (it != table->end() && compare(it->oid->arcs(), arcs) == 0) ++it;
        } else if (it != table->end() && compare(it->oid->arcs(), arcs) != 0) {
            it = table->end();
        }
        if (it == table->end()) {
            // v1 has no per-binding exceptions, so the whole request fails with noSuchName and a
            // 1-based error-index. v2c answers that binding with endOfMibView (GETNEXT past the
            // end) or noSuchObject, and goes on.
            if (version == Version::v1) {
                status = ErrorStatus::no_such_name;
                index = static_cast<int>(i + 1);
            } else {
                const int exception = next ? Tag::end_of_mib_view : Tag::no_such_object;
                answers.push_back({bindings[i].name, std::make_shared<Null>(exception)});
            }
            continue;
        }
        try {
            answers.push_back({it->oid, evaluate(*it)});
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "SNMPServer::handle_snmp(): " << it->oid->text() << ": " << e.what();
            status = ErrorStatus::gen_err;
            index = static_cast<int>(i + 1);
        }
    }
    if (status != ErrorStatus::no_error) {
        // An error answer carries the request's bindings unchanged.
        response.set_error(status, index);
        response.set_bindings(bindings);
    } else {
        response.set_bindings(std::move(answers));
    }
    Bytes answer = response.build();
    // An answer too big for one datagram is replaced by a tooBig answer with error-index 0 and no
    // bindings.
    if (answer.size() > max_datagram) {
        GetResponse too_big(version, request.community(), request.request_id());
        too_big.set_error(ErrorStatus::too_big, 0);
        answer = too_big.build();
    }
    return answer;
}

void SNMPServer::start_receive() {
    loop_->recebendo = true;
    loop_->socket.async_receive_from(asio::buffer(loop_->buffer), loop_->remetente,
                                     [this](const boost::system::error_code& error, std::size_t length) {
                                         handle_receive(error, length);
                                     });
}

void SNMPServer::handle_receive(const boost::system::error_code& error, std::size_t length) {
    loop_->recebendo = false;
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) return;
    if (!error || error == asio::error::message_size) {
        try {
            const Bytes answer = handle_snmp(loop_->buffer.data(), length);
            if (!answer.empty()) {
                boost::system::error_code ignored;
                // Sent at once on the non-blocking socket; if the send fails, the answer is
                // dropped silently.
                loop_->socket.send_to(asio::buffer(answer), loop_->remetente, 0, ignored);
            }
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "SNMPServer::handle_receive(): " << e.what();
        }
    } else if (error != asio::error::connection_refused) {
        // A refused connection is the echo of an earlier send; anything
        // else is reported, and the agent keeps listening.
        Torvi::Diagnostico() << "SNMPServer::handle_receive(): " << error.message();
    }
    start_receive();
}

// --- Alarms and traps ---------------------------------------------------------

void SNMPServer::event_arrived(const DB::Model::Equipamento&, UPS::Types::TipoEvento tipo) {
    using namespace UPS::Types;
    // Runs on the device controller's thread, under its mutex: errors end
    // here rather than in the controller.
    try {
        // A mains failure raises two alarms and the return of mains clears both; other event types
        // are ignored.
        switch (tipo) {
        case FALHA_REDE:
            add_alarm(Alarm::ON_BATTERY);
            add_alarm(Alarm::INPUT_BAD);
            break;
        case REDE_OK:
            remove_alarm(Alarm::ON_BATTERY);
            remove_alarm(Alarm::INPUT_BAD);
            break;
        case BATERIA_BAIXA: add_alarm(Alarm::LOW_BATTERY); break;
        case BATERIA_OK: remove_alarm(Alarm::LOW_BATTERY); break;
        case POTENCIA_EXCESSIVA: add_alarm(Alarm::OUTPUT_OVERLOAD); break;
        case POTENCIA_NORMAL: remove_alarm(Alarm::OUTPUT_OVERLOAD); break;
        case BYPASS_ATIVADO: add_alarm(Alarm::ON_BYPASS); break;
        case BYPASS_DESATIVADO: remove_alarm(Alarm::ON_BYPASS); break;
        case FALHA_COMUNICACAO: add_alarm(Alarm::COMMUNICATIONS_LOST); break;
        case COMUNICACAO_INICIADA: remove_alarm(Alarm::COMMUNICATIONS_LOST); break;
        default: break;
        }
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "SNMPServer::event_arrived(): " << e.what();
    }
}

// The alarm is added and the table rebuilt under the table lock. The trap is sent only after the
// lock is released, because send_trap_on_battery reads seconds_on_battery, which takes the same
// non-recursive mutex. A duplicate kind returns before any trap.
void SNMPServer::add_alarm(int kind) {
    std::optional<Alarm> alarm;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alarm = alarm_table_.add_alarm(kind, get_sys_uptime());
        if (!alarm) return;
        // Counts each new input-bad alarm, not each event: a second mains failure while one is
        // present adds nothing.
        if (kind == Alarm::INPUT_BAD) ++input_line_bads_;
        if (kind == Alarm::ON_BATTERY) {
            // Whole seconds, as upsSecondsOnBattery counts them.
            on_battery_since_ = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        }
        update_snmp_table_alarm_entries();
    }
    // Receivers are re-read from the database on every alarm change, so added or removed
    // recipients apply to the next trap.
    init_receivers();
    // On-battery sends its own trap instead of alarm-added, and arms the repetition timer.
    if (kind == Alarm::ON_BATTERY) {
        send_trap_on_battery();
        reset_timer();
        return;
    }
    TrapAlarmEntryAdded trap("1.3.6.1.2.1.33.2.3", agent_address_, get_sys_uptime(), *alarm);
    send_trap(trap);
}

void SNMPServer::remove_alarm(int kind) {
    std::optional<Alarm> alarm;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alarm = alarm_table_.remove_alarm(kind);
        if (!alarm) return;
        // Clearing the start makes a timer that is already due send nothing, even before
        // cancel_timer runs on the loop.
        if (kind == Alarm::ON_BATTERY) on_battery_since_.reset();
        update_snmp_table_alarm_entries();
    }
    init_receivers();
    if (kind == Alarm::ON_BATTERY) cancel_timer();
    TrapAlarmEntryRemoved trap("1.3.6.1.2.1.33.2.4", agent_address_, get_sys_uptime(), *alarm);
    send_trap(trap);
}

void SNMPServer::send_trap_on_battery() {
    TrapOnBattery trap("1.3.6.1.2.1.33.2.1", agent_address_, get_sys_uptime(), estimated_minutes_remaining(),
                       seconds_on_battery(), low_battery_time);
    send_trap(trap);
}

void SNMPServer::send_trap(Trap& trap) {
    trap.set_community(comunidade());
    // Built once on the calling thread and shared by all sends; the receiver list is copied when
    // the send is posted.
    auto bytes = std::make_shared<const Bytes>(trap.build());
    // The socket belongs to the loop's thread: the sends go there.
    asio::post(loop_->io, [this, bytes, receptores = receptores()] {
        for (const auto& r : receptores) {
            auto endpoint = loop_->endpoint_of(r);
            // Receivers the socket's family cannot reach are skipped; send errors are ignored per
            // receiver.
            if (!endpoint) continue;
            boost::system::error_code ignored;
            loop_->socket.send_to(asio::buffer(*bytes), *endpoint, 0, ignored);
        }
    });
}

void SNMPServer::reset_timer() {
    asio::post(loop_->io, [this] {
        // Runs on the loop's thread, like the handler, so geracao_timer needs no lock.
        // expires_after cancels a pending wait, but a completion already queued would still run;
        // the generation check stops it.
        const auto geracao = ++loop_->geracao_timer;
        loop_->timer.expires_after(opcoes_.intervalo_trap_bateria);
        loop_->timer.async_wait([this, geracao](const boost::system::error_code& error) {
            // A wait that was cancelled, or replaced by a newer one, sends
            // nothing.
            if (error || geracao != loop_->geracao_timer) return;
            timer_timeout();
        });
    });
}

void SNMPServer::cancel_timer() {
    asio::post(loop_->io, [this] {
        ++loop_->geracao_timer;
        loop_->timer.cancel();
    });
}

void SNMPServer::timer_timeout() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!on_battery_since_) return;
    }
    send_trap_on_battery();
    reset_timer();
}

void SNMPServer::init_receivers() {
    std::vector<DB::Model::DestinatarioNotificacao> destinatarios;
    mapper_.load(destinatarios);
    std::vector<ReceptorTrap> receptores;
    for (const auto& d : destinatarios) {
        const std::string& endereco = d.endereco.value();
        // Addresses that parse become receivers and those that only look like one are logged; any
        // other address is skipped without a word.
        if (auto r = ler_receptor_trap(endereco))
            receptores.push_back(*r);
        else if (parece_receptor_trap(endereco))
            Torvi::Diagnostico() << "SNMPServer::init_receivers(): endereco de receptor de traps invalido, ignorado: \""
                                 << endereco << "\" (use IPv4 ou IPv6, com porta opcional de 1 a 65535)";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    receptores_ = std::move(receptores);
}

void SNMPServer::init_local_address() {
    // The first IPv4 address of an interface that is up, the loopback only
    // when there is nothing else: a manager cannot reach 127.0.0.1.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    std::optional<std::uint32_t> loopback, other;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const std::uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        auto& slot = (i->ifa_flags & IFF_LOOPBACK) ? loopback : other;
        if (!slot) slot = address;
    }
    ::freeifaddrs(list);
    agent_address_ = other ? *other : loopback ? *loopback : 0x7F000001;
}

// --- Computed quantities ------------------------------------------------------

std::uint32_t SNMPServer::get_sys_uptime() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_time_;
    // Milliseconds divided by 10 give hundredths, so 12345 ms elapsed is 1234. The cast to 32 bits
    // wraps after about 497 days.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}

int SNMPServer::seconds_on_battery() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!on_battery_since_) return 0;
    const auto agora = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Both ends are whole seconds; a negative difference, as after the system clock is set back,
    // counts as 0.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(agora - *on_battery_since_).count();
    return s > 0 ? static_cast<int>(s) : 0;
}

int SNMPServer::estimated_minutes_remaining() const {
    const int minutos = seconds_on_battery() / 60;
    // Whole minutes count down from low_battery_time: 0 minutes gives 6, 5 minutes gives 1, and 6
    // minutes or more gives 0.
    return minutos < 7 ? low_battery_time - minutos : 0;
}

std::uint32_t SNMPServer::input_line_bads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_line_bads_;
}

std::vector<SNMPServer::Alarm> SNMPServer::alarms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarm_table_.alarms();
}

std::vector<ReceptorTrap> SNMPServer::receptores() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receptores_;
}

} // namespace QEL
