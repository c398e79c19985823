// The console's incoming bytes through the telnet item parser: every byte
// fed, the items it yields checked against the bytes that made them.
#include "fuzz/support/fuzz.hpp"

#include "torvi/telnet/codes.hpp"
#include "torvi/telnet/state_machine.hpp"

using fuzz::Bytes;
using namespace Torvi::Telnet;

namespace {

// Walks every byte alongside two flags that model where the parser should be, checks what process
// reports against that model, and at the end compares the characters the parser yielded with those
// the model expects.
void executar(const Bytes& entrada) {
    StateMachine m;
    // Data bytes outside IAC sequences must come out as characters in
    // order: rebuild the stream with IAC doubled and compare.
    Bytes caracteres_esperados;
    Bytes caracteres;
    // Set after an IAC outside a sequence; depois_verbo is set after IAC and an operation code,
    // while one more byte is awaited; the two are never both true.
    bool depois_iac = false;
    bool depois_verbo = false;
    for (std::uint8_t byte : entrada) {
        // Read before the byte is fed, so it reflects the bytes already consumed.
        const bool estava_em_sequencia = m.in_sequence();
        FUZZ_CHECK(estava_em_sequencia == (depois_iac || depois_verbo));
        const bool completo = m.process(byte);
        if (!depois_iac && !depois_verbo) {
            if (byte == IAC) {
                depois_iac = true;
                FUZZ_CHECK(!completo);
            } else {
                FUZZ_CHECK(completo && m.item() == StateMachine::Item::character && m.character().value == byte);
                caracteres_esperados.push_back(byte);
            }
        } else if (depois_iac) {
            // The second byte of a sequence: a doubled IAC is the data byte 0xFF, and an unknown
            // code ends the sequence without yielding anything.
            depois_iac = false;
            if (byte == IAC) {
                FUZZ_CHECK(completo && m.item() == StateMachine::Item::character && m.character().value == IAC);
                caracteres_esperados.push_back(byte);
            } else if (command_codes().count(byte)) {
                FUZZ_CHECK(completo && m.item() == StateMachine::Item::command &&
                           byte_of(m.command().code) == byte);
            } else if (operation_codes().count(byte)) {
                FUZZ_CHECK(!completo);
                depois_verbo = true;
            } else {
                FUZZ_CHECK(!completo);  // dropped with its IAC
            }
        } else {
            // The third byte always closes the sequence, but yields an option only when its code
            // is known.
            depois_verbo = false;
            if (option_codes().count(byte))
                FUZZ_CHECK(completo && m.item() == StateMachine::Item::option && byte_of(m.option().code) == byte);
            else
                FUZZ_CHECK(!completo);
        }
        // Gathered from the parser's own answer, whatever the model expected, so a stray character
        // from any state breaks the final comparison.
        if (completo && m.item() == StateMachine::Item::character) caracteres.push_back(m.character().value);
    }
    // Example: the bytes FF FF 61 give the characters FF and 61 on both sides.
    FUZZ_CHECK(caracteres == caracteres_esperados);
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_torvi_telnet_state_machine";
    alvo.iteracoes = 500000;
    alvo.corpus = {
        {0xFF, 0xFD, 0x01, 0xFF, 0xFB, 0x03, 'a', 'j', 'u', 'd', 'a', '\r', '\n'},
        {0xFF, 0xFA, 0x18, 0x00, 'x', 't', 'e', 'r', 'm', 0xFF, 0xF0, 0xFF, 0xFF, 0x7F, 0x08},
        {0xFF, 0xF4, 0xFF, 0xF6, 0xFF, 0x01, 0xFF, 0xFC, 0x99, 0xFF, 0xFE, 0x22, '\r', 0x00},
    };
    // Fragments the fuzzer may splice in to reach IAC sequences sooner.
    alvo.dicionario = {{0xFF}, {0xFF, 0xFF}, {0xFF, 0xFB}, {0xFF, 0xFD}, {0xFF, 0xFA}, {0xFF, 0xF0}, {0x01}, {0x03}};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
