// The SNMP agent in process: requests answered through handle_snmp and over
// its loopback socket, values read from a device controller fed with packets
// on a real migrated database, alarms and traps received on a loopback
// socket of the test.
#include "qel/snmp/snmp_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "../db/mapper_fixture.hpp"
#include "qel/config/config.hpp"
#include "qel/snmp/snmp_receptor.hpp"
#include "qel/snmp/snmp_value.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"
#include "support/hex.hpp"
#include "support/process.hpp"
#include "torvi/snmp/ups.hpp"
#include "support/banco_migrado.hpp"

namespace {

using namespace std::chrono_literals;
using namespace Torvi::SNMP;
using QEL::SNMPServer;
using QEL::UPS::Controller;
using QEL::UPS::Protocol::PacoteDados20;
using QEL::UPS::Protocol::PacoteResposta20;
using QEL::UPS::Types::TipoEvento;
namespace T = QEL::UPS::Types;

// Written without a leading dot, as OID::text() prints names.
const std::string ups = "1.3.6.1.2.1.33.1.";

// Generation-20 response: model code 1, board version 3, firmware 17, two
// batteries, thresholds 96/140 (120 V) and 180/250 (220 V), 120 V output
// setting `nominal_120v`.
PacoteResposta20 resposta(int nominal_120v = 115) {
    // Bytes follow the order in the comment above; nominal_120v picks which threshold pair the
    // agent reports: 115 gives 96/140, 0 gives 180/250 (TransferPointsFollowTheOutputSetting).
    return PacoteResposta20(QEL::UPS::Protocol::Bytes{'S', 1, 3, 17, 0x00, 2, 96, 140, 180, 250,
                                                      std::uint8_t(nominal_120v), 220, 0x3B, 0x32});
}

// Bits of the reading's flag byte, combined with OR in the cases below.
constexpr std::uint8_t INVERSOR = 0x01, BATERIA_BAIXA = 0x02, REDE_EM_FALHA = 0x04, BYPASS = 0x40;

// Generation-20 reading: input 221 V, battery 13.6 V, load 50 %, output
// 127 V, 30 degrees, charger 1.0 A, and the flags.
PacoteDados20 dados(std::uint8_t flags = 0, std::uint8_t bateria_decivolts = 136) {
    // Battery voltage in tenths of a volt: the default 136 is 13.6 V.
    return PacoteDados20(QEL::UPS::Protocol::Bytes{'D', 221, 0, bateria_decivolts, 50, 210, 0, 230, 0, 127, 0, 30,
                                                   20, flags, 0, 0, 0});
}

// Every request carries id 4242, which AnswerCarriesTheRequestsVersionAndCommunity expects echoed
// back.
Bytes request(long version, const std::string& community, int pdu, const std::vector<std::string>& names) {
    return build_request(version, community, 4242, pdu, names);
}

// A value as text: "INTEGER 5", "STRING x", "NULL", "OID 1.3", ...
std::string show(const DataPtr& v) {
    // A null value shows as "?" rather than failing, so a missing value stays readable in a failed
    // expectation.
    if (!v) return "?";
    switch (v->tag()) {
    // Counter32 and TimeTicks are read through the same signed integer type as INTEGER and differ
    // only in their label.
    case Tag::integer: return "INTEGER " + std::to_string(std::static_pointer_cast<GenericSignedInteger>(v)->value());
    case Tag::counter32:
        return "Counter32 " + std::to_string(std::static_pointer_cast<GenericSignedInteger>(v)->value());
    case Tag::time_ticks:
        return "TimeTicks " + std::to_string(std::static_pointer_cast<GenericSignedInteger>(v)->value());
    case Tag::octet_string: return "STRING " + std::static_pointer_cast<String>(v)->text();
    case Tag::object_identifier: return "OID " + std::static_pointer_cast<OID>(v)->text();
    case Tag::null: return "NULL";
    case Tag::no_such_object: return "noSuchObject";
    case Tag::no_such_instance: return "noSuchInstance";
    case Tag::end_of_mib_view: return "endOfMibView";
    // Any other tag prints its number, so an unexpected type shows in a failed comparison instead
    // of matching.
    default: return "tag " + std::to_string(v->tag());
    }
}

// present stays false when no reply came or it did not parse, which is how tests check that the
// agent stayed silent.
struct Answer {
    bool present = false;
    long version = -1;
    std::string community;
    std::int64_t id = 0;
    std::int64_t status = -1;
    std::int64_t index = -1;
    std::vector<std::pair<std::string, std::string>> bindings;  // name, show(value)
};

Answer decode(const Bytes& bytes) {
    Answer a;
    // An empty reply is an unanswered request: a default Answer with present false and no failure
    // recorded.
    if (bytes.empty()) return a;
    auto message = Data::parse(bytes);
    EXPECT_TRUE(message) << qeltest::to_hex(bytes);
    if (!message) return a;
    auto m = message->as_complex();
    // The message holds version, community and PDU at 0 to 2; the PDU holds request id, error
    // status, error index and the binding list at 0 to 3.
    auto pdu = m->complex_at(2);
    // A wrong PDU type fails this expectation but the fields are still read, so the rest is
    // reported too.
    EXPECT_EQ(pdu->tag(), Tag::get_response);
    a.present = true;
    a.version = static_cast<long>(m->integer_at(0)->value());
    a.community = m->string_at(1)->text();
    a.id = pdu->integer_at(0)->value();
    a.status = pdu->integer_at(1)->value();
    a.index = pdu->integer_at(2)->value();
    for (const auto& b : pdu->complex_at(3)->children()) {
        auto binding = std::static_pointer_cast<Complex>(b);
        a.bindings.emplace_back(binding->oid_at(0)->text(), show(binding->at(1)));
    }
    return a;
}

// A UDP socket on 127.0.0.1 that collects datagrams (the trap receiver).
class Receptor {
public:
    // Binding port 0 on loopback lets the kernel pick a free port; getsockname writes it back into
    // a, and port_ keeps it in host order.
    Receptor() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Receptor() { ::close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }

    // The next datagram, or empty after `timeout`.
    Bytes receive(std::chrono::milliseconds timeout = 5s) {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 0 on time-out and a negative value on error; both give an empty buffer,
        // which callers read as no datagram.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        // 65536 bytes holds any UDP datagram, so recv never truncates; the buffer is then cut to
        // the received length, or to empty on error.
        Bytes buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct TrapSeen {
    std::string community;
    std::string enterprise;
    // The IPv4 address from the trap PDU as a host-order number, compared with agent_address().
    std::uint32_t agent = 0;
    std::vector<std::pair<std::string, std::string>> bindings;
};

TrapSeen decode_trap(const Bytes& bytes) {
    TrapSeen t;
    auto message = Data::parse(bytes);
    EXPECT_TRUE(message);
    if (!message) return t;
    auto m = message->as_complex();
    // Each trap must be SNMPv1, version field 0, carrying a v1 trap PDU.
    EXPECT_EQ(m->integer_at(0)->value(), 0);
    t.community = m->string_at(1)->text();
    auto pdu = m->complex_at(2);
    EXPECT_EQ(pdu->tag(), Tag::trap);
    t.enterprise = pdu->oid_at(0)->text();
    auto address = std::static_pointer_cast<Simple>(pdu->at(1));
    EXPECT_EQ(address->tag(), Tag::ip_address);
    for (auto b : address->content()) t.agent = (t.agent << 8) | b;
    // Generic trap 6 is enterpriseSpecific and the specific code is 0, so the kind of trap is told
    // only by the enterprise OID.
    EXPECT_EQ(pdu->integer_at(2)->value(), 6);
    EXPECT_EQ(pdu->integer_at(3)->value(), 0);
    EXPECT_EQ(pdu->at(4)->tag(), Tag::time_ticks);
    // The bindings sit at index 5, after enterprise, agent address, generic code, specific code
    // and time stamp.
    for (const auto& b : pdu->complex_at(5)->children()) {
        auto binding = std::static_pointer_cast<Complex>(b);
        t.bindings.emplace_back(binding->oid_at(0)->text(), show(binding->at(1)));
    }
    return t;
}

class AgentTest : public qeltest::MapperTest {
protected:
    AgentTest() : config_(dir_.file("qelupsserver.cfg")) {
        // The database is migrated before the controller and agent are built on the mapper.
        qeltest::migrar(*connection_);
        controller_ = std::make_unique<Controller>(mapper_);
        SNMPServer::Opcoes opcoes;
        opcoes.endereco = "127.0.0.1";
        // Port 0 lets the kernel choose; tests read the bound port through porta().
        opcoes.porta = 0;
        // A short repetition interval, so the repetition tests see several on-battery traps well
        // within one receive's 5 s.
        opcoes.intervalo_trap_bateria = 150ms;
        agent_ = std::make_unique<SNMPServer>(mapper_, *controller_, config_, opcoes);
        agent_->connect();
    }
    ~AgentTest() override {
        // The agent is released before the controller it was built on, and both before the base
        // fixture's mapper and connection.
        agent_.reset();
        controller_.reset();
    }

    Answer get(const std::vector<std::string>& names, long version = 1, const std::string& community = "public") {
        // Goes straight through handle_snmp with no socket, so the answer is synchronous; version
        // field 0 is SNMPv1 and 1 is SNMPv2c.
        return decode(agent_->handle_snmp(request(version, community, Tag::get_request, names)));
    }
    Answer next(const std::vector<std::string>& names, long version = 1) {
        return decode(agent_->handle_snmp(request(version, "public", Tag::get_next_request, names)));
    }
    // The single binding's shown value, or "?" when the answer had none or several, as when the
    // agent did not answer.
    std::string value(const std::string& name) {
        auto a = get({name});
        if (a.bindings.size() != 1) return "?";
        return a.bindings[0].second;
    }

    void connect_device(int nominal_120v = 115, std::uint8_t flags = 0) {
        // The response packet is handled before the first reading, the order every test here uses.
        controller_->handle_pacote_resposta(resposta(nominal_120v));
        controller_->handle_pacote_dados(dados(flags));
    }

    void receivers(const std::vector<std::string>& enderecos) {
        // Addresses are spliced into the SQL text, so a value with a quote would break the
        // statement.
        for (const auto& e : enderecos)
            setup_sql("INSERT INTO destinatario_notificacao (endereco) VALUES ('" + e + "')");
    }

    QEL::Server::Config config_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<SNMPServer> agent_;
};

// --- Values ---------------------------------------------------------------------

TEST_F(AgentTest, WithoutDeviceOnlyTheAgentsOwnValuesAreSet) {
    struct Case {
        std::string oid;
        std::string expected;
    } cases[] = {
        {"1.3.6.1.2.1.1.1.0", "STRING RAD Odada ZA"},
        {"1.3.6.1.2.1.1.2.0", "OID 1.3.6.1.4.1.935"},
        {"1.3.6.1.2.1.1.5.0", "STRING NobreakQEL"},
        {"1.3.6.1.2.1.1.7.0", "INTEGER 79"},
        {ups + "1.1.0", "STRING Corvanta"},
        {ups + "1.2.0", "NULL"},
        {ups + "1.3.0", "NULL"},
        {ups + "1.4.0", "STRING 31"},
        {ups + "1.5.0", "STRING "},
        {ups + "2.1.0", "NULL"},
        {ups + "2.2.0", "INTEGER 0"},
        {ups + "2.3.0", "INTEGER 6"},
        {ups + "2.4.0", "NULL"},
        {ups + "2.5.0", "NULL"},
        {ups + "3.1.0", "Counter32 0"},
        {ups + "3.3.1.3", "NULL"},
        {ups + "3.3.1.3.1", "NULL"},
        {ups + "4.4.1.5.1", "NULL"},
        {ups + "6.1.0", "INTEGER 0"},
        {ups + "7.5.0", "TimeTicks 0"},
        {ups + "9.1.0", "NULL"},
        {ups + "9.7.0", "INTEGER 6"},
        {ups + "9.9.0", "NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(c.oid), c.expected) << c.oid;
    // The uptime entry changes with time, so only its type is checked.
    EXPECT_EQ(value("1.3.6.1.2.1.1.3.0").rfind("TimeTicks ", 0), 0u);
}

// Expected values follow the defaults of dados() and resposta(): 221 V input, 127 V output, 50 %
// load, 30 degrees, 13.6 V battery, two batteries.
TEST_F(AgentTest, DeviceValuesInUpsMibUnits) {
    connect_device();
    struct Case {
        std::string oid;
        std::string expected;
    } cases[] = {
        {ups + "1.2.0", "STRING Nobreak QEL Home 600VA Bivolt"},
        {ups + "1.3.0", "STRING 3.17"},
        {ups + "2.1.0", "INTEGER 2"},
        {ups + "2.4.0", "INTEGER 91"},   // 13.6 V: 13 whole volts
        {ups + "2.5.0", "INTEGER 260"},  // 2 batteries x 10 x 13
        {ups + "2.6.0", "INTEGER 1"},
        {ups + "2.7.0", "INTEGER 30"},
        {ups + "3.3.1.3", "INTEGER 221"},
        {ups + "3.3.1.3.1", "INTEGER 221"},
        {ups + "3.3.1.1.1", "INTEGER 1"},
        {ups + "3.3.1.2.1", "INTEGER 600"},
        {ups + "4.1.0", "INTEGER 3"},
        {ups + "4.4.1.1", "INTEGER 127"},
        {ups + "4.4.1.2", "INTEGER 127"},
        {ups + "4.4.1.2.1", "INTEGER 127"},
        {ups + "4.4.1.1.1", "INTEGER 1"},
        {ups + "4.4.1.3.1", "INTEGER 0"},
        {ups + "4.4.1.4.1", "INTEGER 0"},
        {ups + "4.4.1.5", "INTEGER 50"},
        {ups + "4.4.1.5.1", "INTEGER 50"},
        {ups + "5.3.1.1.1", "INTEGER 1"},
        {ups + "5.3.1.2.1", "INTEGER 0"},
        {ups + "9.9.0", "INTEGER 96"},
        {ups + "9.10.0", "INTEGER 140"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(c.oid), c.expected) << c.oid;
    // Nominal voltages come from the device record.
    EXPECT_EQ(value(ups + "9.1.0").rfind("INTEGER ", 0), 0u);
    // 9.1.0 comes from the device record the controller writes, so it is only checked to be a
    // non-zero integer.
    EXPECT_NE(value(ups + "9.1.0"), "INTEGER 0");
}

TEST_F(AgentTest, TransferPointsFollowTheOutputSetting) {
    // Output setting 0 instead of 115 switches the reported transfer points to the 220 V pair.
    connect_device(0);
    EXPECT_EQ(value(ups + "9.9.0"), "INTEGER 180");
    EXPECT_EQ(value(ups + "9.10.0"), "INTEGER 250");
}

TEST_F(AgentTest, OutputSourceAndBatteryStatusFromTheFlags) {
    struct Case {
        std::uint8_t flags;
        const char* source;
        const char* battery;
    } cases[] = {
        {0, "INTEGER 3", "INTEGER 2"},
        {REDE_EM_FALHA, "INTEGER 3", "INTEGER 2"},  // mains failed, inverter off
        {REDE_EM_FALHA | INVERSOR, "INTEGER 5", "INTEGER 2"},
        {BYPASS, "INTEGER 4", "INTEGER 2"},
        {REDE_EM_FALHA | INVERSOR | BATERIA_BAIXA, "INTEGER 5", "INTEGER 3"},
    };
    // One response packet, then each case's reading replaces the last on the same device.
    controller_->handle_pacote_resposta(resposta());
    for (const auto& c : cases) {
        controller_->handle_pacote_dados(dados(c.flags));
        // Source 3 on mains or when the mains failed with the inverter off, 5 with mains failure
        // and inverter, 4 with bypass; battery status 3 only with the low-battery bit.
        EXPECT_EQ(value(ups + "4.1.0"), c.source) << int(c.flags);
        EXPECT_EQ(value(ups + "2.1.0"), c.battery) << int(c.flags);
    }
}

// upsSecondsOnBattery counts while the UPS is on battery: a later read gives
// more seconds (whole seconds, so within a second or two); on mains it is 0.
TEST_F(AgentTest, SecondsOnBatteryGrowWhileOnBattery) {
    const std::string segundos = ups + "2.2.0";
    // Turns "INTEGER n" into n and anything else, such as NULL, into -1, so the ASSERT below
    // catches a missing value.
    auto inteiro = [](const std::string& v) { return v.rfind("INTEGER ", 0) == 0 ? std::stol(v.substr(8)) : -1L; };
    connect_device();
    EXPECT_EQ(value(segundos), "INTEGER 0");
    controller_->handle_pacote_dados(dados(REDE_EM_FALHA | INVERSOR));
    const std::string primeira = value(segundos);
    ASSERT_GE(inteiro(primeira), 0) << primeira;
    std::string depois;
    // Polls for up to 5 s because the count is in whole seconds; a later read must be strictly
    // larger.
    EXPECT_TRUE(qeltest::wait_for(
        [&] {
            depois = value(segundos);
            return inteiro(depois) > inteiro(primeira);
        },
        5s))
        << primeira << ", then " << depois;
    // A reading without flags is back on mains, and the count returns to 0.
    controller_->handle_pacote_dados(dados());
    EXPECT_EQ(value(segundos), "INTEGER 0");
}

TEST(SnmpValueConversions, Table) {
    using namespace QEL::SNMPValue;
    struct Charge {
        double volts;
        int percent;
    } charges[] = {{13.6, 91}, {10.5, 0}, {10.8, 0}, {11.9, 8}, {12.0, 50}, {13.2, 91}, {14.4, 100}, {0, 0}, {-3, 0}};
    // Estimated charge at the points shown: 10.8 V and below give 0, 11.9 V gives 8, 12.0 V gives
    // 50, 13.2 V and 13.6 V give 91, 14.4 V gives 100; zero and negative volts give 0.
    for (const auto& c : charges) EXPECT_EQ(carga_estimada(c.volts), c.percent) << c.volts;
    // Whole volts times 10 per battery: 12.9 V truncates to 12, so one battery gives 120; zero
    // batteries give 0.
    EXPECT_EQ(tensao_banco(2, 13.6), 260);
    EXPECT_EQ(tensao_banco(1, 12.9), 120);
    EXPECT_EQ(tensao_banco(0, 13.0), 0);
    EXPECT_EQ(fonte_saida(true, true, true), 5);
    EXPECT_EQ(fonte_saida(true, false, false), 3);
    EXPECT_EQ(fonte_saida(false, true, true), 4);
    // inteiro truncates toward zero (219.9 to 219, -0.9 to 0), maps NaN to 0 and clamps to the
    // 32-bit signed range.
    EXPECT_EQ(inteiro(0.4), 0);
    EXPECT_EQ(inteiro(-0.9), 0);
    EXPECT_EQ(inteiro(219.9), 219);
    EXPECT_EQ(inteiro(std::nan("")), 0);
    EXPECT_EQ(inteiro(1e300), 2147483647);
    EXPECT_EQ(inteiro(-1e300), -2147483647 - 1);
}

// --- Versions, communities, errors ----------------------------------------------

TEST_F(AgentTest, AnswerCarriesTheRequestsVersionAndCommunity) {
    for (long version : {0L, 1L}) {
        // Both wire versions are answered, each reply echoing the version, the community and id
        // 4242.
        auto a = get({"1.3.6.1.2.1.1.5.0"}, version);
        ASSERT_TRUE(a.present) << version;
        EXPECT_EQ(a.version, version);
        EXPECT_EQ(a.community, "public");
        EXPECT_EQ(a.id, 4242);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.bindings, (decltype(a.bindings){{"1.3.6.1.2.1.1.5.0", "STRING NobreakQEL"}}));
    }
}

TEST_F(AgentTest, OnlyTheConfiguredCommunityAndKnownVersionsAreAnswered) {
    EXPECT_FALSE(get({"1.3.6.1.2.1.1.5.0"}, 1, "private").present);
    EXPECT_FALSE(get({"1.3.6.1.2.1.1.5.0"}, 3, "public").present);
    // Only version fields 0 and 1 are answered; 2 and 3 get no reply.
    EXPECT_FALSE(get({"1.3.6.1.2.1.1.5.0"}, 2, "public").present);
    // The new community applies at once: public is dropped and the prefix "s3gr3d" does not match,
    // so the whole string is compared.
    config_.set(&QEL::Server::Config::snmp_comunidade_, std::string("s3gr3do"));
    EXPECT_FALSE(get({"1.3.6.1.2.1.1.5.0"}, 1, "public").present);
    EXPECT_FALSE(get({"1.3.6.1.2.1.1.5.0"}, 1, "s3gr3d").present);
    auto a = get({"1.3.6.1.2.1.1.5.0"}, 0, "s3gr3do");
    ASSERT_TRUE(a.present);
    EXPECT_EQ(a.community, "s3gr3do");
}

TEST_F(AgentTest, SeveralBindingsAndTheIndexOfTheFailingOne) {
    const std::vector<std::string> names = {"1.3.6.1.2.1.1.5.0", ups + "1.4.0", ups + "1.2", ups + "2.3.0"};
    // Version 1: the group node ups + "1.2", third of four names, fails the whole request with
    // status 2 (noSuchName) and index 3, counting from 1.
    auto v1 = get(names, 0);
    EXPECT_EQ(v1.status, 2);
    EXPECT_EQ(v1.index, 3);
    // The error answer repeats the request's bindings.
    ASSERT_EQ(v1.bindings.size(), 4u);
    // Each binding in the error answer is NULL, not the value it would have had.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(v1.bindings[i], std::make_pair(names[i], std::string("NULL")));

    // In 2c the same request succeeds, and only the group node carries noSuchObject.
    auto v2 = get(names, 1);
    EXPECT_EQ(v2.status, 0);
    EXPECT_EQ(v2.bindings, (decltype(v2.bindings){{names[0], "STRING NobreakQEL"},
                                                   {names[1], "STRING 31"},
                                                   {names[2], "noSuchObject"},
                                                   {names[3], "INTEGER 6"}}));
    // Without the group node, version 1 answers all three with status 0 and index 0.
    auto ok = get({names[0], names[1], names[3]}, 0);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.index, 0);
    EXPECT_EQ(ok.bindings.size(), 3u);
}

TEST_F(AgentTest, GetOfAGroupNodeIsNoSuchName) {
    // A group node is not an instance, so a GET of it fails with noSuchName on binding 1.
    auto a = get({ups + "2"}, 0);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.index, 1);
}

TEST_F(AgentTest, GetNextIsLexicographicForAnyName) {
    struct Case {
        std::string from;
        std::string to;
    } cases[] = {
        {"0.0", "1.3.6.1.2.1.1.1.0"},
        {"1.3.6.1.2.1", "1.3.6.1.2.1.1.1.0"},
        {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0"},
        {"1.3.6.1.2.1.1.7.0", ups + "1.1.0"},
        {"1.3.6.1.2.1.1.9", ups + "1.1.0"},
        {"1.3.6.1.2.1.33", ups + "1.1.0"},
        {ups + "1.1", ups + "1.1.0"},
        {ups + "1.1.0.5", ups + "1.2.0"},
        {ups + "3.3.1.3", ups + "3.3.1.3.1"},
        {ups + "3.3.1.3.1", ups + "3.3.1.4"},
        {ups + "4.4", ups + "4.4.1"},
        {ups + "6", ups + "6.1.0"},
        {ups + "6.1.0", ups + "7.1.0"},
        {ups + "9.9.0", ups + "9.10.0"},
        {ups + "9.2.0", ups + "9.3.0"},
    };
    for (const auto& c : cases) {
        auto a = next({c.from});
        ASSERT_EQ(a.bindings.size(), 1u) << c.from;
        EXPECT_EQ(a.bindings[0].first, c.to) << c.from;
    }
    // Past the last entry, past the subtree and past everything: version 1 fails with noSuchName
    // at index 1, while 2c answers endOfMibView under the requested name.
    for (const std::string& end : {ups + "9.10.0", std::string("1.3.6.1.2.1.34"), std::string("2.1")}) {
        auto v1 = next({end}, 0);
        EXPECT_EQ(v1.status, 2) << end;
        EXPECT_EQ(v1.index, 1) << end;
        auto v2 = next({end}, 1);
        EXPECT_EQ(v2.status, 0) << end;
        EXPECT_EQ(v2.bindings, (decltype(v2.bindings){{end, "endOfMibView"}}));
    }
}

// A walk visits every entry once, in strictly increasing order.
TEST_F(AgentTest, WalkIsStrictlyIncreasingAndComplete) {
    connect_device();
    controller_->handle_pacote_dados(dados(REDE_EM_FALHA | INVERSOR | BATERIA_BAIXA));
    std::vector<std::string> seen;
    std::string name = "1.3.6.1.2.1";
    // At most 1000 steps, so a walk that never reaches endOfMibView still ends.
    for (int i = 0; i < 1000; ++i) {
        auto a = next({name}, 1);
        ASSERT_EQ(a.bindings.size(), 1u);
        if (a.bindings[0].second == "endOfMibView") break;
        const OID previous{name}, current{a.bindings[0].first};
        // Each answer must be strictly above the name asked for, so the walk cannot loop.
        ASSERT_LT(compare(previous.arcs(), current.arcs()), 0) << name << " -> " << a.bindings[0].first;
        name = a.bindings[0].first;
        seen.push_back(name);
    }
    // The number of names visited equals the agent's table size: every entry is reached once.
    EXPECT_EQ(seen.size(), agent_->tabela()->size());
    // Three alarms, in the order the reading's changes come (low battery,
    // then the mains: on battery and input bad): the present count, the
    // rows by position and the RFC 1628 instances by identifier.
    EXPECT_EQ(value(ups + "6.1.0"), "INTEGER 3");
    const std::string entry = ups + "6.2.1.";
    EXPECT_EQ(value(entry + "1.1"), "INTEGER 1");
    EXPECT_EQ(value(entry + "2.1"), "OID 1.3.6.1.2.1.33.1.6.3.3");
    EXPECT_EQ(value(entry + "1.2"), "INTEGER 2");
    EXPECT_EQ(value(entry + "2.2"), "OID 1.3.6.1.2.1.33.1.6.3.2");
    EXPECT_EQ(value(entry + "2.3"), "OID 1.3.6.1.2.1.33.1.6.3.6");
    EXPECT_EQ(value(entry + "3.3").rfind("TimeTicks ", 0), 0u);
    EXPECT_EQ(value(ups + "6.2.3.1"), "INTEGER 3");
    EXPECT_EQ(value(ups + "6.2.3.2"), "OID 1.3.6.1.2.1.33.1.6.3.6");
    EXPECT_EQ(value(ups + "6.2.4.1"), "noSuchObject");
    // Mains back: the low-battery alarm alone stays, with its identifier.
    controller_->handle_pacote_dados(dados(BATERIA_BAIXA));
    // Only the low-battery alarm remains; identifier 1 still reads 1, while identifier 2's
    // instance and rows 2 and 3 are gone.
    EXPECT_EQ(value(ups + "6.1.0"), "INTEGER 1");
    EXPECT_EQ(value(entry + "1.1"), "INTEGER 1");
    EXPECT_EQ(value(entry + "1.2"), "noSuchObject");
    EXPECT_EQ(value(entry + "1.3"), "noSuchObject");
    EXPECT_EQ(value(ups + "6.2.1.1"), "INTEGER 1");
    EXPECT_EQ(value(ups + "6.2.2.1"), "noSuchObject");
}

// --- Alarms and traps ---------------------------------------------------------

TEST_F(AgentTest, MainsFailureAndReturnSendTheirTrapsInOrder) {
    Receptor r;
    // Only the test's socket is a trap receiver; the e-mail and phone recipients are not IP
    // addresses and get nothing over UDP.
    receivers({"127.0.0.1:" + std::to_string(r.port()), "ops@example.com", "+55 11 5555-0000"});
    agent_->start();
    connect_device();
    controller_->handle_pacote_dados(dados(REDE_EM_FALHA | INVERSOR));
    controller_->handle_pacote_dados(dados(REDE_EM_FALHA | INVERSOR));  // no change, no trap
    // On-battery comes first, then the input-bad alarm; each receive waits up to 5 s.
    auto on_battery = decode_trap(r.receive());
    EXPECT_EQ(on_battery.enterprise, "1.3.6.1.2.1.33.2.1");
    EXPECT_EQ(on_battery.community, "public");
    // The agent address in the PDU must match the one the agent reports, as decode_trap builds it.
    EXPECT_EQ(on_battery.agent, agent_->agent_address());
    EXPECT_EQ(on_battery.bindings, (decltype(on_battery.bindings){{ups + "2.3.0", "INTEGER 6"},
                                                                 {ups + "2.2.0", "INTEGER 0"},
                                                                 {ups + "9.7.0", "INTEGER 6"}}));
    auto input_bad = decode_trap(r.receive());
    EXPECT_EQ(input_bad.enterprise, "1.3.6.1.2.1.33.2.3");
    EXPECT_EQ(input_bad.bindings, (decltype(input_bad.bindings){{ups + "6.2.1.1", "INTEGER 2"},
                                                               {ups + "6.2.1.2", "OID 1.3.6.1.2.1.33.1.6.3.6"}}));
    EXPECT_EQ(agent_->input_line_bads(), 1u);
    // The input-bad counter reads 1, and 3.1.0 reports it as Counter32 1.
    EXPECT_EQ(value(ups + "3.1.0"), "Counter32 1");

    controller_->handle_pacote_dados(dados());
    // An on-battery repetition may arrive before the removals.
    std::vector<TrapSeen> removed;
    // On-battery repetitions still in flight are skipped until two other traps arrive; both must
    // be alarm-removed, first ...6.3.2, then ...6.3.6.
    while (removed.size() < 2) {
        auto bytes = r.receive();
        ASSERT_FALSE(bytes.empty());
        auto t = decode_trap(bytes);
        if (t.enterprise != "1.3.6.1.2.1.33.2.1") removed.push_back(t);
    }
    EXPECT_EQ(removed[0].enterprise, "1.3.6.1.2.1.33.2.4");
    EXPECT_EQ(removed[0].bindings[1].second, "OID 1.3.6.1.2.1.33.1.6.3.2");
    EXPECT_EQ(removed[1].enterprise, "1.3.6.1.2.1.33.2.4");
    EXPECT_EQ(removed[1].bindings[1].second, "OID 1.3.6.1.2.1.33.1.6.3.6");
    EXPECT_EQ(value(ups + "6.1.0"), "INTEGER 0");
    // A return to mains leaves the input-bad count at 1.
    EXPECT_EQ(agent_->input_line_bads(), 1u);
}

TEST_F(AgentTest, OnBatteryTrapRepeatsUntilTheMainsReturn) {
    Receptor r;
    receivers({"127.0.0.1:" + std::to_string(r.port())});
    agent_->start();
    connect_device();
    controller_->handle_pacote_dados(dados(REDE_EM_FALHA | INVERSOR));
    int on_battery = 0;
    // Three on-battery traps at the 150 ms interval; other traps, such as the input-bad alarm, are
    // skipped.
    while (on_battery < 3) {
        auto bytes = r.receive();
        ASSERT_FALSE(bytes.empty()) << "no repetition";
        if (decode_trap(bytes).enterprise == "1.3.6.1.2.1.33.2.1") ++on_battery;
    }
    controller_->handle_pacote_dados(dados());
    // After the two removals nothing more comes for several intervals.
    int removals = 0;
    // Reads until a full second passes with nothing, more than six 150 ms intervals; an on-battery
    // trap is allowed only before the first removal, since it may already have been in flight.
    for (auto bytes = r.receive(1s); !bytes.empty(); bytes = r.receive(1s)) {
        const auto enterprise = decode_trap(bytes).enterprise;
        if (enterprise == "1.3.6.1.2.1.33.2.4")
            ++removals;
        else
            EXPECT_EQ(removals, 0) << "on-battery trap after the mains returned";
    }
    EXPECT_EQ(removals, 2);
}

TEST_F(AgentTest, OtherAlarmsAndTheCommunityOfTraps) {
    Receptor r;
    receivers({"127.0.0.1:" + std::to_string(r.port())});
    config_.set(&QEL::Server::Config::snmp_comunidade_, std::string("s3gr3do"));
    agent_->start();
    struct Case {
        TipoEvento tipo;
        const char* enterprise;
        const char* alarm;
    } cases[] = {
        {T::BATERIA_BAIXA, "1.3.6.1.2.1.33.2.3", "OID 1.3.6.1.2.1.33.1.6.3.3"},
        {T::POTENCIA_EXCESSIVA, "1.3.6.1.2.1.33.2.3", "OID 1.3.6.1.2.1.33.1.6.3.8"},
        {T::BYPASS_ATIVADO, "1.3.6.1.2.1.33.2.3", "OID 1.3.6.1.2.1.33.1.6.3.9"},
        {T::FALHA_COMUNICACAO, "1.3.6.1.2.1.33.2.3", "OID 1.3.6.1.2.1.33.1.6.3.20"},
        {T::COMUNICACAO_INICIADA, "1.3.6.1.2.1.33.2.4", "OID 1.3.6.1.2.1.33.1.6.3.20"},
        {T::BYPASS_DESATIVADO, "1.3.6.1.2.1.33.2.4", "OID 1.3.6.1.2.1.33.1.6.3.9"},
        {T::POTENCIA_NORMAL, "1.3.6.1.2.1.33.2.4", "OID 1.3.6.1.2.1.33.1.6.3.8"},
        {T::BATERIA_OK, "1.3.6.1.2.1.33.2.4", "OID 1.3.6.1.2.1.33.1.6.3.3"},
    };
    QEL::DB::Model::Equipamento nenhum;
    for (const auto& c : cases) {
        agent_->event_arrived(nenhum, c.tipo);
        // Twice: the second changes nothing and sends nothing.
        agent_->event_arrived(nenhum, c.tipo);
        // Events that change no alarm send nothing either.
        agent_->event_arrived(nenhum, T::COMUNICACAO_FINALIZADA);
        // Only the first event of each case sends, so exactly one trap is read per case before the
        // next.
        auto t = decode_trap(r.receive());
        EXPECT_EQ(t.enterprise, c.enterprise) << c.tipo;
        EXPECT_EQ(t.community, "s3gr3do");
        // Alarm traps carry two bindings, identifier first, then the alarm's OID.
        ASSERT_EQ(t.bindings.size(), 2u);
        EXPECT_EQ(t.bindings[1].second, c.alarm) << c.tipo;
    }
    // Nothing else was sent: 300 ms of silence after the cases.
    EXPECT_TRUE(r.receive(300ms).empty());
    // Identifiers grew from 1 and were never reused.
    agent_->event_arrived(nenhum, T::BATERIA_BAIXA);
    // Four alarms were raised and cleared above with identifiers 1 to 4, so the next gets 5 rather
    // than a reused 1.
    EXPECT_EQ(decode_trap(r.receive()).bindings[0].second, "INTEGER 5");
}

TEST_F(AgentTest, ReceiversAreTheValidIpAddressesAmongTheRecipients) {
    // Only IP literals with a valid optional port become receivers, port 162 by default; port 0,
    // ports above 65535, an empty port, an octet of 999 and non-IP entries are dropped.
    receivers({"127.0.0.2", "127.0.0.3:1162", "[::1]:2162", "::1", "ops@example.com", "999.1.1.1", "127.0.0.4:0",
               "127.0.0.5:65536", "127.0.0.6:99999999999", "1x2x3x4", "127.0.0.7:", "+551155550000"});
    QEL::DB::Model::Equipamento nenhum;
    agent_->event_arrived(nenhum, T::BATERIA_BAIXA);
    using R = QEL::ReceptorTrap;
    // The valid entries come back in insert order, with "::1" alone getting port 162.
    EXPECT_EQ(agent_->receptores(),
              (std::vector<R>{{"127.0.0.2", 162}, {"127.0.0.3", 1162}, {"::1", 2162}, {"::1", 162}}));
}

TEST(SnmpReceptor, AddressesAndPorts) {
    struct Case {
        const char* endereco;
        bool valid;
        const char* ip;
        int porta;
        bool looks_like;
    } cases[] = {
        {"127.0.0.10", true, "127.0.0.10", 162, true},
        {"127.0.0.10:1162", true, "127.0.0.10", 1162, true},
        {"127.0.0.10:65535", true, "127.0.0.10", 65535, true},
        {"127.0.0.10:1", true, "127.0.0.10", 1, true},
        {"fe80::1", true, "fe80::1", 162, true},
        {"[2001:db8::5]:10162", true, "2001:db8::5", 10162, true},
        {"[2001:db8::5]", true, "2001:db8::5", 162, true},
        {"127.0.0.10:0", false, "", 0, true},
        {"127.0.0.10:65536", false, "", 0, true},
        {"127.0.0.10:+5", false, "", 0, false},
        {"127.0.0.10:", false, "", 0, true},
        {"127.0.0.256", false, "", 0, true},
        {"1x2x3x4", false, "", 0, false},
        {"127.0.0", false, "", 0, true},
        {"[2001:db8::5]10162", false, "", 0, true},
        {"[127.0.0.1]:162", false, "", 0, true},
        {"nobreak@example.com", false, "", 0, false},
        {"5511999990000", false, "", 0, false},
        {"host.example.com:162", false, "", 0, false},
        {"", false, "", 0, false},
    };
    // looks_like is checked only for invalid entries: true for text shaped like an IP address with
    // a bad part (port 0, octet 256, three octets, bracketed IPv4), false for e-mail, phone, host
    // names, a "+5" port and the empty string.
    for (const auto& c : cases) {
        auto r = QEL::ler_receptor_trap(c.endereco);
        EXPECT_EQ(r.has_value(), c.valid) << c.endereco;
        if (r && c.valid) {
            EXPECT_EQ(r->endereco, c.ip) << c.endereco;
            EXPECT_EQ(r->porta, c.porta) << c.endereco;
        }
        if (!c.valid) {
            EXPECT_EQ(QEL::parece_receptor_trap(c.endereco), c.looks_like) << c.endereco;
        }
    }
}

// --- The socket and the loop --------------------------------------------------------

// Sends a request to the agent's port from a socket of the test; the answer
// or empty.
Bytes exchange(int port, const Bytes& bytes, std::chrono::milliseconds timeout = 2s) {
    // A fresh Receptor as client: the agent's answer returns to its bound port.
    Receptor client;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(client.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return client.receive(timeout);
}

TEST_F(AgentTest, AnswersOverItsSocketBetweenStartAndStop) {
    const Bytes get_name = request(1, "public", Tag::get_request, {"1.3.6.1.2.1.1.5.0"});
    auto name = [&](std::chrono::milliseconds timeout) {
        auto a = decode(exchange(agent_->porta(), get_name, timeout));
        return a.bindings.empty() ? std::string("(sem resposta)") : a.bindings[0].second;
    };
    agent_->start();
    // start and stop are each called twice, so repeats must leave the agent working.
    agent_->start();
    EXPECT_EQ(name(2s), "STRING NobreakQEL");
    agent_->stop();
    agent_->stop();
    // After stop nothing answers within 300 ms.
    EXPECT_EQ(name(300ms), "(sem resposta)");
    agent_->start();
    // name reads porta() at each call, so this holds even if the restart binds another port.
    EXPECT_EQ(name(2s), "STRING NobreakQEL");
}

// Mutated requests never crash the agent nor stop it answering; whatever it
// answers is a well-formed response.
TEST_F(AgentTest, FuzzedDatagramsNeverStopTheAgent) {
    connect_device();
    // A fixed seed makes the 20000 rounds the same on every run, so a failure reproduces.
    std::mt19937 random(1628);
    const std::vector<Bytes> seeds = {
        request(0, "public", Tag::get_request, {"1.3.6.1.2.1.1.5.0", ups + "1.2.0"}),
        request(1, "public", Tag::get_next_request, {ups + "2", ups + "6.1.0", "1.3.6.1.2.1.1.3.0"}),
        request(1, "public", Tag::get_request, {ups + "3.3.1.3.1", ups + "4.4.1.5.1", ups + "9.9.0"}),
    };
    int answered = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = seeds[random() % seeds.size()];
        // One to three mutations per round: overwrite, delete or insert a random byte, or truncate
        // at a random point; a truncation to empty ends the round early.
        for (int m = 0, n = 1 + random() % 3; m < n && !bytes.empty(); ++m) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
            case 1: bytes.erase(bytes.begin() + at); break;
            case 2: bytes.insert(bytes.begin() + at, static_cast<std::uint8_t>(random())); break;
            case 3: bytes.resize(at); break;
            }
        }
        Bytes answer;
        // handle_snmp must not throw on any input, and any non-empty reply must decode as a
        // get-response.
        ASSERT_NO_THROW(answer = agent_->handle_snmp(bytes));
        if (!answer.empty()) {
            ++answered;
            ASSERT_TRUE(decode(answer).present);
        }
    }
    // More than 50 answers shows that many mutants still parse, so the answering path is exercised
    // too.
    EXPECT_GT(answered, 50);
    // And over the socket: garbage, then a real request still answered.
    agent_->start();
    Receptor client;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(agent_->porta());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {
        Bytes junk(random() % 1500);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        // Each junk datagram starts with 0x30, the BER SEQUENCE tag a message starts with.
        if (!junk.empty()) junk[0] = 0x30;
        ::sendto(client.fd(), junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The kernel may drop the request while the junk fills the socket's
    // buffer; like a manager, ask again.
    const Bytes get_name = request(0, "public", Tag::get_request, {"1.3.6.1.2.1.1.5.0"});
    Answer a;
    // Up to five attempts of 1 s each, each from a fresh client socket.
    for (int attempt = 0; attempt < 5 && !a.present; ++attempt) a = decode(exchange(agent_->porta(), get_name, 1s));
    ASSERT_EQ(a.bindings.size(), 1u);
    EXPECT_EQ(a.bindings[0].second, "STRING NobreakQEL");
}

// Binding a second agent to the first's port must throw with the Portuguese message naming that
// port; a constructor that succeeds fails the test.
TEST(SnmpServerPort, TakenPortIsReportedInPortuguese) {
    qeltest::TempDir dir;
    // A minimal database: no device, so only the constructor matters.
    Torvi::DB::Adapters::SQLite::Connection connection(dir.file("db"));
    QEL::DB::ORMapper<Torvi::DB::Adapters::SQLite::Connection> mapper(connection);
    Controller controller(mapper);
    QEL::Server::Config config(dir.file("cfg"));
    SNMPServer::Opcoes opcoes;
    opcoes.endereco = "127.0.0.1";
    opcoes.porta = 0;
    SNMPServer first(mapper, controller, config, opcoes);
    // first.porta() is the port the kernel chose, so reusing it makes the second bind fail.
    opcoes.porta = first.porta();
    try {
        SNMPServer second(mapper, controller, config, opcoes);
        ADD_FAILURE() << "second agent bound the same port";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("nao foi possivel abrir a porta UDP " + std::to_string(opcoes.porta)),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
