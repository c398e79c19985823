// The telnet item parser and the option reply policy, on raw bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvi/telnet/option_config.hpp"
#include "torvi/telnet/state_machine.hpp"

namespace {

using namespace Torvi::Telnet;
using namespace std::string_literals;

// Only the four negotiation verbs are named; any other value gives "?".
std::string nome(OperationCode c) {
    switch (c) {
    case OperationCode::WILL: return "WILL";
    case OperationCode::WONT: return "WONT";
    case OperationCode::DO: return "DO";
    case OperationCode::DONT: return "DONT";
    }
    return "?";
}

// Each item as text: "c61" (a character in hex), "cmd3" (a command by its
// code), "WILL 3" (an option by its code).
std::vector<std::string> itens(const std::string& bytes, bool* em_sequencia = nullptr) {
    // A fresh machine for each call, so no parser state carries over between cases.
    StateMachine machine;
    std::vector<std::string> out;
    for (char b : bytes) {
        // process returns true only when a byte completes an item; bytes inside an IAC sequence
        // add nothing to the output.
        if (!machine.process(static_cast<Byte>(b))) continue;
        char texto[16];
        switch (machine.item()) {
        case StateMachine::Item::character:
            // Two hex digits per character: 'a' (0x61) gives "c61", and 255 gives "cff".
            std::snprintf(texto, sizeof texto, "c%02x", machine.character().value);
            out.push_back(texto);
            break;
        case StateMachine::Item::command:
            // Prints the enum's value, not the wire byte: the NOP case shows byte 0xf1 giving
            // "cmd2".
            out.push_back("cmd" + std::to_string(static_cast<int>(machine.command().code)));
            break;
        case StateMachine::Item::option:
            // The option code is likewise the enum value: DO on byte 0x01 prints "DO 3", and DO on
            // 0x03 prints "DO 1".
            out.push_back(nome(machine.option().operation) + " " +
                          std::to_string(static_cast<int>(machine.option().code)));
            break;
        // A none item is never expected, so any such item makes the list comparison fail.
        case StateMachine::Item::none: out.push_back("none"); break;
        }
    }
    // Taken after the last byte, it reports whether the input stopped partway through an IAC
    // sequence.
    if (em_sequencia) *em_sequencia = machine.in_sequence();
    return out;
}

using V = std::vector<std::string>;

// The item order follows the bytes, not the codes: in "two requests run together" the option byte
// 0x01 comes first and yields "DO 3", then 0x03 yields "DO 1".
TEST(StateMachine, ItemsFromRawBytes) {
    struct Case {
        const char* legend;
        std::string bytes;
        V expected;
    } cases[] = {
        {"plain text", "ab", {"c61", "c62"}},
        {"NOP", "\xff\xf1", {"cmd2"}},
        {"every command", "\xff\xf0\xff\xf2\xff\xf3\xff\xf4\xff\xf5\xff\xf6\xff\xf7\xff\xf8\xff\xf9\xff\xfa",
         {"cmd1", "cmd3", "cmd4", "cmd5", "cmd6", "cmd7", "cmd8", "cmd9", "cmd10", "cmd11"}},
        {"DO Echo", "\xff\xfd\x01", {"DO 3"}},
        {"WILL Window Size", "\xff\xfb\x1f", {"WILL 6"}},
        {"WONT New Environment", "\xff\xfc\x27", {"WONT 11"}},
        {"DONT Linemode", "\xff\xfe\x22", {"DONT 9"}},
        {"escaped 255 is data", "a\xff\xff" "b", {"c61", "cff", "c62"}},
        {"IAC and an unknown byte are dropped", "a\xff" "xb", {"c61", "c62"}},
        {"a verb on an unknown option is dropped", "\xff\xfb\x63" "a", {"c61"}},
        {"a verb followed by IAC: both dropped, the next byte is data", "\xff\xfd\xff\xf1", {"cf1"}},
        {"subnegotiation is not interpreted", "\xff\xfa\x18\x01\xff\xf0", {"cmd11", "c18", "c01", "cmd1"}},
        {"two requests run together", "\xff\xfd\x01\xff\xfd\x03", {"DO 3", "DO 1"}},
        {"high and control bytes are data here", "\x80\x03\x00"s, {"c80", "c03", "c00"}},
    };
    // The whole item list is compared, so an extra or missing item fails as surely as a wrong one.
    for (const auto& c : cases) EXPECT_EQ(itens(c.bytes), c.expected) << c.legend;
}

// in_sequence stays true after a lone IAC or an IAC plus verb, and becomes false once the sequence
// completes or the byte after IAC is dropped.
TEST(StateMachine, AnIncompleteSequenceIsSeen) {
    struct Case {
        const char* legend;
        std::string bytes;
        bool incomplete;
    } cases[] = {
        {"nothing", "", false},
        {"text", "abc", false},
        {"a lone IAC", "ab\xff", true},
        {"IAC and a verb", "\xff\xfb", true},
        {"a complete request", "\xff\xfb\x01", false},
        {"IAC and a dropped byte", "\xff" "x", false},
    };
    // The items are discarded; only the machine's final state matters here.
    for (const auto& c : cases) {
        bool em_sequencia = false;
        itens(c.bytes, &em_sequencia);
        EXPECT_EQ(em_sequencia, c.incomplete) << c.legend;
    }
}

// byte_of maps each enum back to its wire byte; the fixed checks pin a few values and the loops
// cover every table entry.
TEST(Codes, BytesAndCodesBothWays) {
    EXPECT_EQ(byte_of(OperationCode::WILL), 251);
    EXPECT_EQ(byte_of(OperationCode::DONT), 254);
    EXPECT_EQ(byte_of(CommandCode::SE), 240);
    EXPECT_EQ(byte_of(CommandCode::SB), 250);
    EXPECT_EQ(byte_of(OptionCode::ECHO), 1);
    EXPECT_EQ(byte_of(OptionCode::SUPPRESS_GO_AHEAD), 3);
    EXPECT_EQ(byte_of(OptionCode::NEW_ENVIRONMENT), 39);
    // Each table pairs a byte with its code, so any entry whose byte_of disagrees fails the round
    // trip.
    for (const auto& [byte, code] : option_codes()) EXPECT_EQ(byte_of(code), byte);
    for (const auto& [byte, code] : command_codes()) EXPECT_EQ(byte_of(code), byte);
    for (const auto& [byte, code] : operation_codes()) EXPECT_EQ(byte_of(code), byte);
}

// The lists as a session configures them, plus one server option wanted
// off (no session wants one, but the policy has a row for it).
struct Listas {
    // The manager writes its reply bytes into this string, so saida must be declared before
    // manager to exist when manager is built.
    std::string saida;
    OptionManager manager{saida};
    Listas() {
        // The client list answers what the peer may do (WILL and WONT), the server list what this
        // side does (DO and DONT), as the policy cases show.
        manager.client().add_option(OptionCode::ECHO, OptionConfigValue::on);
        manager.server().add_option(OptionCode::ECHO, OptionConfigValue::on);
        // Adding a server option wanted on writes an offer at once, as the last test shows.
        manager.server().add_option(OptionCode::SUPPRESS_GO_AHEAD, OptionConfigValue::on);
        manager.client().add_option(OptionCode::WINDOW_SIZE, OptionConfigValue::off);
        manager.server().add_option(OptionCode::TIMING_MARK, OptionConfigValue::off);
        // Drops those offers, so receber returns only replies.
        saida.clear();
    }
    // Feeds the bytes through the parser and the manager; the reply bytes.
    std::string receber(const std::string& bytes) {
        // Only option items reach the manager; characters and commands are ignored.
        StateMachine machine;
        for (char b : bytes)
            if (machine.process(static_cast<Byte>(b)) && machine.item() == StateMachine::Item::option)
                manager.process(machine.option());
        std::string out;
        // The swap returns the replies and leaves saida empty for the next call.
        out.swap(saida);
        return out;
    }
};

// Every list is crossed with on, off and undefined and with both verbs; "server on, DO" needs no
// reply because the offer already went out when the option was added.
TEST(OptionReplies, PolicyTableOnRawBytes) {
    struct Case {
        const char* legend;
        std::string received;
        std::string reply;
        bool client_side;
        OptionCode option;
        bool enabled;
    } cases[] = {
        {"server on, DO: agreed, no reply", "\xff\xfd\x01", "", false, OptionCode::ECHO, true},
        {"server on, DONT: nothing", "\xff\xfe\x03", "", false, OptionCode::SUPPRESS_GO_AHEAD, false},
        {"server off, DO", "\xff\xfd\x06", "\xff\xfc\x06", false, OptionCode::TIMING_MARK, false},
        {"server off, DONT", "\xff\xfe\x06", "\xff\xfc\x06", false, OptionCode::TIMING_MARK, false},
        {"server undefined, DO", "\xff\xfd\x05", "\xff\xfb\x05", false, OptionCode::STATUS, true},
        {"server undefined, DONT", "\xff\xfe\x05", "\xff\xfc\x05", false, OptionCode::STATUS, false},
        {"client on, WILL", "\xff\xfb\x01", "\xff\xfd\x01", true, OptionCode::ECHO, true},
        {"client on, WONT", "\xff\xfc\x01", "\xff\xfe\x01", true, OptionCode::ECHO, false},
        {"client off, WILL", "\xff\xfb\x1f", "\xff\xfe\x1f", true, OptionCode::WINDOW_SIZE, false},
        {"client off, WONT", "\xff\xfc\x1f", "\xff\xfe\x1f", true, OptionCode::WINDOW_SIZE, false},
        {"client undefined, WILL", "\xff\xfb\x18", "\xff\xfd\x18", true, OptionCode::TERMINAL_TYPE, true},
        {"client undefined, WONT", "\xff\xfc\x18", "\xff\xfe\x18", true, OptionCode::TERMINAL_TYPE, false},
        {"unknown option: no reply", "\xff\xfb\x63", "", true, OptionCode::LINEMODE, false},
    };
    // A fresh Listas per case, so neither replies nor option states leak between cases.
    for (const auto& c : cases) {
        Listas listas;
        EXPECT_EQ(listas.receber(c.received), c.reply) << c.legend;
        // The cast gives both branches of the conditional the common base type, since client() and
        // server() are used as different lists.
        OptionConfigList& list = c.client_side ? static_cast<OptionConfigList&>(listas.manager.client())
                                               : listas.manager.server();
        // In the unknown-option row, LINEMODE was never added to the client list and stays
        // disabled.
        EXPECT_EQ(list.get_option(c.option).enabled(), c.enabled) << c.legend;
    }
}

TEST(OptionReplies, OnlyServerOptionsWantedOnAreOfferedWhenAdded) {
    std::string saida;
    OptionManager manager(saida);
    manager.client().add_option(OptionCode::ECHO, OptionConfigValue::on);
    manager.client().add_option(OptionCode::LINEMODE, OptionConfigValue::off);
    manager.server().add_option(OptionCode::STATUS, OptionConfigValue::off);
    // Client options and a server option wanted off send nothing when added.
    EXPECT_EQ(saida, "");
    manager.server().add_option(OptionCode::ECHO, OptionConfigValue::on);
    // Adding a server option wanted on writes WILL for it immediately.
    EXPECT_EQ(saida, "\xff\xfb\x01");
    // Added again: the existing option is kept and nothing is sent.
    manager.server().add_option(OptionCode::ECHO, OptionConfigValue::on);
    // The duplicate add sends no second offer.
    EXPECT_EQ(saida, "\xff\xfb\x01");
    // The duplicate add also leaves the stored option wanting on.
    EXPECT_EQ(manager.server().get_option(OptionCode::ECHO).desired(), OptionConfigValue::on);
}

} // namespace
