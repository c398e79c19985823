// The line session over a scripted connection: the opening negotiation,
// reading and editing lines, writing, and the deadlines.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "canal_roteiro.hpp"
#include "torvi/telnet/exception.hpp"
#include "torvi/telnet/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using telnettest::CanalRoteiro;
using Torvi::Telnet::Session;

// The banner's LF ends are written as CR LF, as every expected output shows.
const std::string kBanner = "Monitor\n\n";
const std::string kOferta = "\xff\xfb\x01\xff\xfb\x03";  // IAC WILL Echo, IAC WILL Suppress Go Ahead
// The client's answer about echo; in these tests it is what ends the opening negotiation.
const std::string kDoEcho = "\xff\xfd\x01";

// The Session constructor sends the offer, reads until the answer about echo, replying to other
// requests on the way, then writes the banner; all of that is compared byte for byte.
TEST(Negotiation, OpeningBytesAndBanner) {
    struct Case {
        const char* legend;
        std::deque<std::string> client;  // reads, up to the answer about echo
        std::string written;             // everything the server writes
    } cases[] = {
        {"DO Echo", {kDoEcho}, kOferta + "Monitor\r\n\r\n"},
        {"DO Suppress Go Ahead first: agreed silently", {"\xff\xfd\x03" + kDoEcho}, kOferta + "Monitor\r\n\r\n"},
        {"WILL Window Size first: refused", {"\xff\xfb\x1f" + kDoEcho}, kOferta + "\xff\xfe\x1f" "Monitor\r\n\r\n"},
        {"WILL Linemode and WILL Terminal Type first: both refused", {"\xff\xfb\x22\xff\xfb\x18" + kDoEcho},
         kOferta + "\xff\xfe\x22\xff\xfe\x18" "Monitor\r\n\r\n"},
        {"DO Status first: accepted", {"\xff\xfd\x05" + kDoEcho}, kOferta + "\xff\xfb\x05" "Monitor\r\n\r\n"},
        {"text and commands before the answer are dropped", {"abc\r\n\xff\xf1" + kDoEcho},
         kOferta + "Monitor\r\n\r\n"},
        {"WONT Echo also ends it (client side: refused)", {"\xff\xfc\x01"}, kOferta + "\xff\xfe\x01" "Monitor\r\n\r\n"},
        {"the answer split over three reads", {"\xff", "\xfd", "\x01"}, kOferta + "Monitor\r\n\r\n"},
    };
    // All scripted reads are used up inside the constructor; nothing further is read, so the
    // session is still open afterwards.
    for (const auto& c : cases) {
        CanalRoteiro canal(c.client);
        Session session(canal, kBanner);
        EXPECT_EQ(canal.saida, c.written) << c.legend;
        EXPECT_FALSE(session.closed()) << c.legend;
    }
}

TEST(Negotiation, EchoAndSuppressGoAheadAreAgreed) {
    CanalRoteiro canal({"\xff\xfd\x03" + kDoEcho});
    Session session(canal, kBanner);
    // ECHO is enabled by DO Echo, and Suppress Go Ahead by the DO sent before it.
    EXPECT_TRUE(session.options().server().enabled(Torvi::Telnet::OptionCode::ECHO));
    EXPECT_TRUE(session.options().server().enabled(Torvi::Telnet::OptionCode::SUPPRESS_GO_AHEAD));
}

TEST(Negotiation, AClientThatLeavesFirstIsAnError) {
    // Each script ends before any answer about echo: nothing, text only, a lone IAC, or IAC DO
    // without an option; after it CanalRoteiro reports the end.
    for (const std::string& client : {std::string(), std::string("abc"), std::string("\xff"), std::string("\xff\xfd")}) {
        CanalRoteiro canal({client});
        try {
            Session session(canal, kBanner);
            ADD_FAILURE() << "no exception";
        } catch (const Torvi::Telnet::Exception& e) {
            EXPECT_STREQ(e.what(), "Client connection terminated unexpectedly.");
        }
        // The constructor throws before the banner is written.
        EXPECT_EQ(canal.saida, kOferta) << "no banner";
    }
}

TEST(Negotiation, ASilentClientMeetsTheDeadline) {
    // With silencio, every limited read after "abc" times out at once, so the test never waits the
    // 5s.
    CanalRoteiro canal({"abc"}, true);
    const auto limite = Session::Relogio::now() + 5s;
    try {
        // Prazo pairs the deadline instant with the warning written when it passes.
        Session session(canal, kBanner, Session::Prazo{limite, "\nTempo esgotado.\n"});
        ADD_FAILURE() << "no exception";
    } catch (const Torvi::Telnet::Exception& e) {
        EXPECT_STREQ(e.what(), "Negociacao inicial nao concluida no prazo.");
    }
    // The warning follows the offer with its LF turned into CR LF.
    EXPECT_EQ(canal.saida, kOferta + "\r\nTempo esgotado.\r\n");
    ASSERT_FALSE(canal.limites.empty());
    // Each read is given the deadline itself as its limit, not a per-read timeout.
    for (const auto& l : canal.limites) EXPECT_EQ(l, limite) << "every wait ends at the deadline";
}

// A greeted session whose client then sends `bytes`.
struct Sessao {
    // The first read is the answer about echo so the constructor can finish; canal is declared
    // before session, so it exists when session is built.
    explicit Sessao(const std::string& bytes, bool silencio = false)
        : canal({kDoEcho, bytes}, silencio), session(canal, kBanner) {
        // Discards the offer and banner, so each test sees only what it causes.
        canal.novo();
    }
    CanalRoteiro canal;
    Session session;
};

TEST(Readline, EchoEraseAndLineEnds) {
    struct Case {
        const char* legend;
        std::string typed;
        bool echo;
        std::string line;  // returned
        std::string shown; // written after the prompt
    } cases[] = {
        {"CR LF", "ab\r\n", true, "ab\r\n", "ab\r\n"},
        {"CR NUL becomes CR LF", "ab\r\0"s, true, "ab\r\n", "ab\r\n"},
        {"DEL erases", "ab\x7f" "c\r\n", true, "ac\r\n", "ab\b \bc\r\n"},
        {"BS erases", "ab\x08\x08x\r\n", true, "x\r\n", "ab\b \b\b \bx\r\n"},
        {"erasing an empty line does nothing", "\x7f" "a\r\n", true, "a\r\n", "a\r\n"},
        {"no echo: nothing written back", "s3nh@\x7f!\r\n", false, "s3nh!\r\n", ""},
        {"a lone LF is kept and not echoed", "a\nb\r\n", true, "a\nb\r\n", "ab\r\n"},
        {"a lone CR is kept", "a\rb\r\n", true, "a\rb\r\n", "ab\r\n"},
        {"NUL outside CR NUL never reaches the text", "a\0b\r\n"s, true, "ab\r\n", "ab\r\n"},
        {"control and high bytes are dropped", "a\x01\x1b\x80\xe9z\r\n", true, "az\r\n", "az\r\n"},
        {"an escaped 255 is dropped", "a\xff\xff" "b\r\n", true, "ab\r\n", "ab\r\n"},
        {"commands are dropped", "a\xff\xf1\xff\xf4" "b\r\n", true, "ab\r\n", "ab\r\n"},
        {"IAC and an unknown byte are dropped", "a\xff" "xb\r\n", true, "ab\r\n", "ab\r\n"},
        {"a request mid-line is answered", "a\xff\xfd\x05" "b\r\n", true, "ab\r\n", "a\xff\xfb\x05" "b\r\n"},
        {"subnegotiation data is dropped", "a\xff\xfa\x18\x00VT100\xff\xf0" "b\r\n"s, true, "ab\r\n", "ab\r\n"},
    };
    // readline writes the prompt, then, with echo on, each kept character; an erase echoes
    // backspace, space, backspace, and an answer to a mid-line request lands inside the echo.
    for (const auto& c : cases) {
        Sessao s(c.typed);
        EXPECT_EQ(s.session.readline("> ", c.echo), c.line) << c.legend;
        EXPECT_EQ(s.canal.novo(), "> " + c.shown) << c.legend;
        EXPECT_FALSE(s.session.closed()) << c.legend;
    }
}

TEST(Readline, TwoLinesInOneRead) {
    // The second line is parsed from bytes already read, because the next read would report the
    // end.
    Sessao s("um\r\ndois\r\0"s);
    EXPECT_EQ(s.session.readline("", true), "um\r\n");
    EXPECT_EQ(s.session.readline("", true), "dois\r\n");
}

TEST(Readline, SubnegotiationWithoutSEIsGivenUpAfterItsLimit) {
    // SB, then as many bytes as a subnegotiation may carry, never SE.
    const std::string lixo(Session::limite_subnegociacao, 'x');
    Sessao s("\xff\xfa" + lixo + "ok\r\n");
    EXPECT_EQ(s.session.readline("", true), "ok\r\n");
    EXPECT_FALSE(s.session.closed());
}

TEST(Readline, TheSessionEnds) {
    struct Case {
        const char* legend;
        std::string typed;
    } cases[] = {
        {"the client leaves mid-line", "abc"},
        {"Ctrl-C", "ab\x03" "c\r\n"},
        {"a truncated IAC at the end", "ab\xff"},
        {"a truncated request at the end", "ab\xff\xfb"},
    };
    for (const auto& c : cases) {
        Sessao s(c.typed);
        // An empty result with closed() true and expirou() false marks the client's end or Ctrl-C,
        // not a timeout.
        EXPECT_EQ(s.session.readline("> ", true), "") << c.legend;
        EXPECT_TRUE(s.session.closed()) << c.legend;
        EXPECT_FALSE(s.session.expirou()) << c.legend;
        char ch;
        // peek fails as well once the session has closed.
        EXPECT_FALSE(s.session.peek(ch)) << c.legend;
    }
}

TEST(Readline, LongLinesAreRefusedWhole) {
    const std::string cheia(Session::limite_linha, 'a');
    {
        Sessao s(cheia + "\r\n");
        // A line of exactly limite_linha characters is returned whole, with echo off.
        EXPECT_EQ(s.session.readline("", false), cheia + "\r\n") << "exactly the limit is accepted";
    }
    Sessao s(cheia + "bcd\r\nok\r\n");
    // Over the limit, readline returns only the line end; the echo stops at the limit and the
    // refusal message follows.
    EXPECT_EQ(s.session.readline("", true), "\r\n");
    const std::string shown = s.canal.novo();
    EXPECT_EQ(shown, cheia + "\r\nLinha recusada: mais de 4096 caracteres.\r\n") << "the echo stops at the limit";
    // The overflow "bcd" was discarded along with the long line, so the next line starts clean.
    EXPECT_EQ(s.session.readline("", true), "ok\r\n") << "nothing of the long line is left over";
}

TEST(Print, TelnetLineBreaks) {
    struct Case {
        const char* legend;
        std::string text;
        std::string written;
    } cases[] = {
        {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"CR LF stays", "a\r\nb", "a\r\nb"},
        {"a leading LF", "\nx", "\r\nx"},
        {"output stops at NUL", "x\0y"s, "x"},
        {"a data byte 255 is doubled", "\xff" "a", "\xff\xff" "a"},
        {"ISO-8859-1 text passes", "n\xe3o\n", "n\xe3o\r\n"},
    };
    // print turns LF into CR LF, doubles a data byte 255, passes other high bytes, and stops at
    // the first NUL.
    for (const auto& c : cases) {
        Sessao s("");
        s.session.print(c.text);
        EXPECT_EQ(s.canal.novo(), c.written) << c.legend;
    }
}

TEST(Deadlines, TheDeadlineAndTheIdleTimeCloseTheSession) {
    {
        // silencio makes the first read after the greeting time out at once.
        Sessao s("", true);
        const auto limite = Session::Relogio::now() + 1h;
        // Although an hour away, the silent canal reports the timeout immediately, so readline
        // ends right after the prompt.
        s.session.definir_prazo({limite, "\nTempo para login esgotado.\n"});
        EXPECT_EQ(s.session.readline("Usuario: ", true), "");
        EXPECT_TRUE(s.session.closed());
        EXPECT_TRUE(s.session.expirou());
        EXPECT_EQ(s.canal.novo(), "Usuario: \r\nTempo para login esgotado.\r\n");
        // The read's limit is the deadline itself.
        EXPECT_EQ(s.canal.limites.back(), limite);
    }
    {
        Sessao s("", true);
        // The idle time is relative: the limit is the time of the read plus 10min, so the checks
        // bracket it between before and after.
        s.session.definir_ociosidade(10min, "\nSessao encerrada.\n");
        const auto antes = Session::Relogio::now();
        EXPECT_EQ(s.session.readline("> ", true), "");
        EXPECT_TRUE(s.session.expirou());
        EXPECT_EQ(s.canal.novo(), "> \r\nSessao encerrada.\r\n");
        ASSERT_TRUE(s.canal.limites.back());
        EXPECT_GE(*s.canal.limites.back(), antes + 10min);
        EXPECT_LE(*s.canal.limites.back(), Session::Relogio::now() + 10min);
    }
    {
        // Both: the nearer one applies, with its own warning.
        Sessao s("", true);
        // With a 1s deadline and a 10min idle time, the nearer deadline applies and its own
        // warning is written.
        const auto limite = Session::Relogio::now() + 1s;
        s.session.definir_prazo({limite, "prazo\n"});
        s.session.definir_ociosidade(10min, "ocioso\n");
        char c;
        EXPECT_FALSE(s.session.peek(c));
        EXPECT_EQ(s.canal.novo(), "prazo\r\n");
        EXPECT_EQ(s.canal.limites.back(), limite);
    }
    {
        Sessao s("", true);
        s.session.definir_prazo({Session::Relogio::now() + 1h, "prazo\n"});
        // Here the idle time is the nearer one, so its warning is written instead.
        s.session.definir_ociosidade(1s, "ocioso\n");
        char c;
        EXPECT_FALSE(s.session.peek(c));
        EXPECT_EQ(s.canal.novo(), "ocioso\r\n");
    }
    {
        // Lifted: only the idle time is left.
        Sessao s("", true);
        // A deadline already reached, then removed, no longer applies; only the idle time is left.
        s.session.definir_prazo({Session::Relogio::now(), "prazo\n"});
        s.session.remover_prazo();
        s.session.definir_ociosidade(1s, "ocioso\n");
        char c;
        EXPECT_FALSE(s.session.peek(c));
        EXPECT_EQ(s.canal.novo(), "ocioso\r\n");
    }
}

TEST(Deadlines, InputKeepsAnIdleSessionOpen) {
    // The line arrives over three reads, each returning data, so no limited read ever runs out of
    // input and the idle time never fires.
    Sessao s("a", true);
    s.canal.mais("b");
    s.canal.mais("\r\n");
    s.session.definir_ociosidade(1s, "ocioso\n");
    EXPECT_EQ(s.session.readline("", true), "ab\r\n");
    EXPECT_FALSE(s.session.closed());
}

TEST(Pause, WaitsWithoutReadingAndStopsWhenClosing) {
    Sessao s("ab\r\n");
    s.session.print("x");
    // pausar hands the duration to the canal without reading, and returns true while the canal is
    // not stopping.
    EXPECT_TRUE(s.session.pausar(1500ms));
    EXPECT_EQ(s.canal.pausas, std::vector<std::chrono::milliseconds>{1500ms});
    // The typed line is still waiting after the pause.
    EXPECT_EQ(s.session.readline("", false), "ab\r\n") << "what was typed meanwhile is still there";
    // parando makes the canal's pause return false, which the session turns into a close.
    s.canal.parando = true;
    EXPECT_FALSE(s.session.pausar(1s));
    EXPECT_TRUE(s.session.closed());
}

TEST(Session, TheClientAddress) {
    Sessao s("");
    // The address comes straight from the canal.
    EXPECT_EQ(s.session.endereco_remoto(), "192.0.2.7");
}

} // namespace
