// The single-session server over real sockets on the loopback: opening
// bytes, one session at a time, the deadlines, malformed input, stop().
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "support/process.hpp"
#include "support/telnet_cliente.hpp"
#include "torvi/exception.hpp"
#include "torvi/telnet/handler.hpp"
#include "torvi/telnet/server.hpp"
#include "torvi/telnet/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using qeltest::ConexaoTelnet;
using Torvi::Telnet::Server;
using Torvi::Telnet::Session;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The banner's LF line ends reach the client as CR LF pairs, as the expectations below show, so
// the session converts line ends on output.
const std::string kBanner = "Eco\n\n";
// The bytes the server sends first on every connection, before any banner; the session tests label
// the same bytes WILL Echo and WILL Suppress Go Ahead.
const std::string kOferta = "\xff\xfb\x01\xff\xfb\x03";

// Answers every line with "eco: " and the line, until "fim" or the end;
// optionally lifts the deadline and sets an idle time once greeted.
class Eco : public Torvi::Telnet::Handler {
public:
    // Zero leaves the server's initial deadline in force; a positive value makes handle lift that
    // deadline and rely on the idle time instead.
    std::chrono::milliseconds ociosidade{0};
    // Read by the test, including through qeltest::wait_for, while the server is still running
    // sessions.
    std::atomic<int> sessoes{0};

    // Runs once per greeted connection; returning ends that session.
    void handle(Session& session) override {
        ++sessoes;
        if (ociosidade.count() > 0) {
            // The deadline is lifted first so only the idle time can fire, which is why the idle
            // case expects the idle warning and not the deadline one.
            session.remover_prazo();
            session.definir_ociosidade(ociosidade, "\nOcioso demais.\n");
        }
        for (;;) {
            // With echo on, the result keeps its two-byte line end, or is empty once the session
            // closed; closed() must be tested before the trim below, which assumes at least two
            // bytes.
            std::string line = session.readline("> ", true);
            if (session.closed()) return;
            // Drops the line end, so "fim\r\n" compares equal to "fim"; a CR NUL ending arrives
            // already turned into CR LF.
            line.resize(line.size() - 2);
            if (line == "fim") return;
            session.print("eco: " + line + "\n");
        }
    }
};

// Listens on loopback only; the 60s default deadline is long enough that only the timeout tests
// ever reach it.
Server::Opcoes opcoes(std::chrono::milliseconds prazo = 60s) {
    Server::Opcoes o;
    o.endereco = "127.0.0.1";
    o.prazo_inicial = prazo;
    return o;
}

TEST(TelnetServer, OpeningNegotiationBytesThenLines) {
    Eco eco;
    // Port 0, with the real port read back through porta().
    Server server(0, kBanner, eco, opcoes());
    server.start();
    ConexaoTelnet c(server.porta());
    // ate collects up to the offer, so equality proves nothing was written before it.
    EXPECT_EQ(c.ate(kOferta), kOferta) << "the offer comes first and alone";
    // Agrees to both offers; the banner and prompt come only after this answer.
    c.enviar("\xff\xfd\x01\xff\xfd\x03");
    EXPECT_EQ(c.ate("> "), "Eco\r\n\r\n> ");
    // A CR NUL line end; the echoed line shows it as CR LF.
    c.enviar("oi\r\0"s);
    EXPECT_EQ(c.ate("> "), "oi\r\neco: oi\r\n> ");
    c.enviar("fim\r\n");
    EXPECT_TRUE(c.fechada());
}

TEST(TelnetServer, ASecondClientWaitsUntilTheFirstLeaves) {
    Eco eco;
    Server server(0, kBanner, eco, opcoes());
    server.start();
    ConexaoTelnet primeiro(server.porta());
    ASSERT_TRUE(primeiro.negociar("Eco"));
    // The system completes this connection even though the server is still busy with the first
    // session.
    ConexaoTelnet segundo(server.porta());  // accepted by the system
    EXPECT_EQ(segundo.durante(500ms), "") << "nothing is written to a waiting client";
    primeiro.enviar("fim\r\n");
    ASSERT_TRUE(primeiro.fechada());
    EXPECT_TRUE(segundo.negociar("Eco")) << segundo.resto();
    // Polled, since handle may not have been entered yet when negociar returns.
    EXPECT_TRUE(qeltest::wait_for([&] { return eco.sessoes == 2; }));
}

TEST(TelnetServer, ASilentClientIsClosedAtTheDeadline) {
    Eco eco;
    CaptureStderr();
    // The 300ms deadline also covers the opening negotiation, which the silent client never
    // answers.
    Server server(0, kBanner, eco, opcoes(300ms));
    server.start();
    ConexaoTelnet silencioso(server.porta());
    ASSERT_TRUE(silencioso.fechada(10s));
    // The offer, then the deadline warning with LF turned into CR LF; no banner, because
    // negotiation never finished.
    EXPECT_EQ(silencioso.resto(), kOferta + "\r\nTempo esgotado.\r\n");
    // The next one is served.
    ConexaoTelnet outro(server.porta());
    EXPECT_TRUE(outro.negociar("Eco"));
    server.stop();
    const std::string err = GetCapturedStderr();
    // The session's exception is logged with the server's prefix, and the server goes on
    // accepting.
    EXPECT_NE(err.find("Torvi::Telnet::Server::run(): Negociacao inicial nao concluida no prazo."), std::string::npos)
        << err;
    // Only the second client got past negotiation into handle.
    EXPECT_EQ(eco.sessoes, 1);
}

TEST(TelnetServer, AGreetedClientThatFallsSilentIsClosed) {
    // false lets the 600ms initial deadline close a greeted session; true lifts it and uses a
    // 300ms idle time under a 60s deadline that never fires.
    for (bool idle : {false, true}) {
        Eco eco;
        if (idle) eco.ociosidade = 300ms;
        Server server(0, kBanner, eco, opcoes(idle ? 60s : 600ms));
        server.start();
        ConexaoTelnet c(server.porta());
        ASSERT_TRUE(c.negociar("> "));
        c.enviar("oi\r\n");
        ASSERT_TRUE(c.ate("eco: oi\r\n> "));
        ASSERT_TRUE(c.fechada(10s)) << (idle ? "idle" : "deadline");
        EXPECT_EQ(c.resto(), idle ? "\r\nOcioso demais.\r\n" : "\r\nTempo esgotado.\r\n");
    }
}

TEST(TelnetServer, MalformedSequencesNeitherCrashNorStall) {
    Eco eco;
    CaptureStderr();
    Server server(0, kBanner, eco, opcoes());
    server.start();
    {
        // A lone IAC and the connection ends, during the negotiation.
        ConexaoTelnet c(server.porta());
        ASSERT_TRUE(c.ate(kOferta));
        // A lone IAC during negotiation, then the client closes; this is the case that produces
        // the logged message below.
        c.enviar("\xff");
        c.fechar();
        EXPECT_TRUE(c.fechada());
    }
    {
        // A greeted client sends a truncated request and leaves.
        ConexaoTelnet c(server.porta());
        ASSERT_TRUE(c.negociar("> "));
        // WILL without its option byte, then the client closes: readline ends the session rather
        // than waiting.
        c.enviar("ab\xff\xfb");
        c.fechar();
        EXPECT_TRUE(c.fechada());
    }
    {
        // SB without SE, garbage, then lines: served normally.
        ConexaoTelnet c(server.porta());
        ASSERT_TRUE(c.negociar("> "));
        // SB with 200 bytes and no SE, an escaped 255, then a verb on an unknown option byte; none
        // of it reaches the line, and "x" is echoed as usual.
        c.enviar("\xff\xfa\x1f" + std::string(200, '\x01') + "\xff\xff\xff\xfb\x63" "x\r\n");
        EXPECT_TRUE(c.ate("eco: x\r\n> ")) << c.resto();
        c.enviar("fim\r\n");
        EXPECT_TRUE(c.fechada());
    }
    server.stop();
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Torvi::Telnet::Server::run(): Client connection terminated unexpectedly."), std::string::npos)
        << err;
    // The first client never finished negotiation, so only the second and third reached handle.
    EXPECT_EQ(eco.sessoes, 2);
}

TEST(TelnetServer, StopEndsTheSessionAndIsSafeTwice) {
    Eco eco;
    Server server(0, kBanner, eco, opcoes());
    // A stop before any start, and a second start, must both do nothing harmful.
    server.stop();
    server.start();
    server.start();
    ConexaoTelnet c(server.porta());
    ASSERT_TRUE(c.negociar("> "));
    server.stop();  // returns although the session waits for input
    // The client sees the connection close within 5s once stop returns.
    EXPECT_TRUE(c.fechada(5s));
    // A second stop is harmless, and start afterwards serves clients again.
    server.stop();
    server.start();
    ConexaoTelnet d(server.porta());
    EXPECT_TRUE(d.negociar("> "));
}

TEST(TelnetServer, APortInUseIsNamed) {
    Eco eco;
    Server first(0, kBanner, eco, opcoes());
    try {
        // Binding happens in the constructor, so the clash throws before start is ever called.
        Server second(first.porta(), kBanner, eco, opcoes());
        ADD_FAILURE() << "bound twice";
    } catch (const Torvi::Exception& e) {
        // The message names the port and appends the system's error text.
        EXPECT_EQ(std::string(e.what()), "porta TCP " + std::to_string(first.porta()) + ": Address already in use");
    }
}

} // namespace
