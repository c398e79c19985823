// The simulated modem's AT dialogue as byte tables: what the server writes,
// what the modem answers, and what it records.
#include <gtest/gtest.h>

#include "modem.hpp"

namespace {

using QEL::GSMSim::Modem;
using QEL::GSMSim::Ocorrencia;

// One exchange with the modem: the bytes fed in, and the exact bytes it must answer. An empty
// `saida` means the chunk must get no answer, as when a command is still incomplete.
struct Passo {
    std::string entrada;
    std::string saida;
};

// Feeds the steps in order and checks each answer.
void dialogo(Modem& modem, const std::vector<Passo>& passos) {
    // Every step is checked even after a mismatch, because EXPECT_EQ does not stop the loop. The
    // failure message gives the step index and the input passed through `escapar`, so CR, LF and
    // Ctrl-Z show up readably.
    for (std::size_t i = 0; i < passos.size(); ++i)
        EXPECT_EQ(modem.receber(passos[i].entrada), passos[i].saida)
            << "step " << i << ": " << QEL::GSMSim::escapar(passos[i].entrada);
}

// Shared set-up dialogue ending in AT+CMGF=1. AT+CMGS is accepted only after text mode, as
// RefusesWhatARealModemRefuses shows, so later steps can send a message right away.
const std::vector<Passo> configuracao = {
    {"AT\r\n", "\r\nOK\r\n"},
    {"AT+CREG?\r\n", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
    {"AT+CSQ\r\n", "\r\n+CSQ: 21,0\r\n\r\nOK\r\n"},
    {"AT+CMGF=1\r\n", "\r\nOK\r\n"},
};

// Seven records come out: the four set-up commands, the AT+CMGS line, the text tagged "SMS ", and
// the MENSAGEM record holding the number and the text.
TEST(ModemSimulado, SetUpThenOneMessage) {
    // Built with `false`, the modem does not echo what it receives; the default-constructed modem
    // in the next test does.
    Modem modem(false);
    dialogo(modem, configuracao);
    dialogo(modem, {{"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "},
                    {"**QEL**\nStatus: Falha na rede\x1a", "\r\n+CMGS: 1\r\n\r\nOK\r\n"}});
    const auto o = modem.ocorrencias();
    ASSERT_EQ(o.size(), 7u);
    EXPECT_EQ(o[0].texto, "AT");
    EXPECT_EQ(o[3].texto, "AT+CMGF=1");
    EXPECT_EQ(o[4].texto, "AT+CMGS=\"+5511999998888\"");
    // The text record carries the "SMS " prefix. The Ctrl-Z (\x1a) that ended the message is not
    // part of it.
    EXPECT_EQ(o[5].texto, "SMS **QEL**\nStatus: Falha na rede");
    EXPECT_EQ(o[6].tipo, Ocorrencia::MENSAGEM);
    EXPECT_EQ(o[6].numero, "+5511999998888");
    EXPECT_EQ(o[6].texto, "**QEL**\nStatus: Falha na rede");
    // A second call returns nothing, so `ocorrencias()` hands over the records gathered so far and
    // clears them.
    EXPECT_TRUE(modem.ocorrencias().empty());
}

// Input is echoed up to and including the CR, and then the reply follows with its own CR LF. The
// LF after the CR is not echoed. For example, "AT\r\n" gives "AT\r" followed by "\r\nOK\r\n". The
// message text is echoed without its Ctrl-Z. ATE0 is itself still echoed, and only the AT after it
// is not.
TEST(ModemSimulado, EchoesLikeAModemThatWasNotToldATE0) {
    Modem modem;
    dialogo(modem, {{"AT\r\n", "AT\r\r\nOK\r\n"},
                    {"AT+CMGF=1\r", "AT+CMGF=1\r\r\nOK\r\n"},
                    {"AT+CMGS=\"+5511999998888\"\r\n", "AT+CMGS=\"+5511999998888\"\r\r\n> "},
                    {"ab\ncd\x1a", "ab\ncd\r\n+CMGS: 1\r\n\r\nOK\r\n"},
                    {"ATE0\r\n", "ATE0\r\r\nOK\r\n"},
                    {"AT\r\n", "\r\nOK\r\n"}});
}

// A command is complete at its CR. A lone LF gets no answer. Two commands in one chunk get both
// answers back to back. Bytes after the AT+CMGS line in the same chunk begin the message text.
TEST(ModemSimulado, AnswersInPiecesAndRunTogether) {
    Modem modem(false);
    dialogo(modem, {{"A", ""}, {"T", ""}, {"\r", "\r\nOK\r\n"}, {"\n", ""},
                    {"AT+CSQ\r\nAT+CMGF=1\r\n", "\r\n+CSQ: 21,0\r\n\r\nOK\r\n\r\nOK\r\n"},
                    {"AT+CMGS=\"+5511999998888\"\r\nte", "\r\n> "}, {"xto", ""}, {"\x1a", "\r\n+CMGS: 1\r\n\r\nOK\r\n"}});
    const auto o = modem.ocorrencias();
    ASSERT_FALSE(o.empty());
    // The last record is the message, with its text joined from the "te" and "xto" pieces.
    EXPECT_EQ(o.back().texto, "texto");
}

TEST(ModemSimulado, RefusesWhatARealModemRefuses) {
    const struct {
        const char* legenda;
        std::vector<Passo> passos;
    } cases[] = {
        {"AT+CMGS before text mode", {{"AT\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\nERROR\r\n"}}},
        {"AT+CMGS without quotes",
         {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGS=+5511999998888\r\n", "\r\nERROR\r\n"}}},
        {"unknown command", {{"AT+CFUN=0\r\n", "\r\nERROR\r\n"}}},
        {"PDU mode again", {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGF=0\r\n", "\r\nOK\r\n"},
                            {"AT+CMGS=\"+5511999998888\"\r\n", "\r\nERROR\r\n"}}},
    };
    // Each case gets a fresh modem, so text mode from one case cannot leak into the next.
    // SCOPED_TRACE labels any failure with the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        Modem modem(false);
        dialogo(modem, c.passos);
    }
}

// Accented text in ISO-8859-1 ("Jo\xe3o") or UTF-8 ("Jo\xc3\xa3o") fits only
// an 8-bit set; under GSM (the start) or IRA the message is refused.
TEST(ModemSimulado, CharacterSetOfTheTexts) {
    // Two steps reused in the IRA case, showing that plain ASCII text passes under IRA.
    const std::vector<Passo> mensagem_ascii = {{"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "},
                                               {"Joao\x1a", "\r\n+CMGS: 1\r\n\r\nOK\r\n"}};
    // `conjunto` is the character set the modem must report after the steps. `mensagens` holds the
    // texts it must have recorded as sent, in order.
    const struct {
        const char* legenda;
        std::vector<Passo> passos;
        const char* conjunto;
        std::vector<std::string> mensagens;
    } cases[] = {
        {"GSM at start; accents refused",
         {{"AT+CSCS?\r\n", "\r\n+CSCS: \"GSM\"\r\n\r\nOK\r\n"},
          {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"Jo\xe3o\x1a", "\r\nERROR\r\n"}},
         "GSM", {}},
        {"IRA: ASCII sent, UTF-8 refused",
         {{"AT+CSCS=\"IRA\"\r\n", "\r\nOK\r\n"}, mensagem_ascii[0], mensagem_ascii[1],
          {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"Jo\xc3\xa3o\x1a", "\r\nERROR\r\n"}},
         "IRA", {"Joao"}},
        {"8859-1 takes the accent",
         {{"AT+CSCS=\"8859-1\"\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "},
          {"Jo\xe3o\x1a", "\r\n+CMGS: 1\r\n\r\nOK\r\n"}},
         "8859-1", {"Jo\xe3o"}},
        {"unknown or unquoted set refused, the set kept",
         {{"AT+CSCS=\"IRA\"\r\n", "\r\nOK\r\n"}, {"AT+CSCS=\"KOI8\"\r\n", "\r\nERROR\r\n"},
          {"AT+CSCS=IRA\r\n", "\r\nERROR\r\n"}},
         "IRA", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        Modem modem(false);
        // Text mode comes first in every case, so whether AT+CMGS succeeds depends only on the
        // character set.
        dialogo(modem, {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}});
        dialogo(modem, c.passos);
        EXPECT_EQ(modem.conjunto(), c.conjunto);
        std::vector<std::string> mensagens;
        // Only MENSAGEM records count. Command records and "SMS " text records are skipped.
        for (const auto& o : modem.ocorrencias())
            if (o.tipo == Ocorrencia::MENSAGEM) mensagens.push_back(o.texto);
        EXPECT_EQ(mensagens, c.mensagens);
    }
}

// ESC (\x1b) in place of Ctrl-Z abandons the message. The modem answers OK and records CANCELADA
// with the partial text. Four records follow: CMGF, CMGS, CANCELADA and AT, with no MENSAGEM among
// them.
TEST(ModemSimulado, EscCancelsTheMessage) {
    Modem modem(false);
    dialogo(modem, {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "},
                    {"meio\x1b", "\r\nOK\r\n"}, {"AT\r\n", "\r\nOK\r\n"}});
    const auto o = modem.ocorrencias();
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[2].tipo, Ocorrencia::CANCELADA);
    EXPECT_EQ(o[2].texto, "meio");
    for (const auto& x : o) EXPECT_NE(x.tipo, Ocorrencia::MENSAGEM);
}

// `erros` and `silencios` pair a key with a count, where -1 means no limit. The key "AT" matches
// only bare AT and not AT+CSQ. "AT+CSCS" and "AT+CMGS" match whatever argument follows. "*"
// matches every command, and "SMS" matches the message text.
TEST(ModemSimulado, ToldToFail) {
    const struct {
        const char* legenda;
        std::vector<std::pair<std::string, int>> erros, silencios;
        std::vector<Passo> passos;
    } cases[] = {
        {"ERROR to AT+CMGF=1 once", {{"AT+CMGF=1", 1}}, {},
         {{"AT+CMGF=1\r\n", "\r\nERROR\r\n"}, {"AT+CMGF=1\r\n", "\r\nOK\r\n"}}},
        {"ERROR to AT always", {{"AT", -1}}, {},
         {{"AT\r\n", "\r\nERROR\r\n"}, {"AT\r\n", "\r\nERROR\r\n"}, {"AT+CSQ\r\n", "\r\n+CSQ: 21,0\r\n\r\nOK\r\n"}}},
        {"silent to everything", {}, {{"*", -1}},
         {{"AT\r\n", ""}, {"AT+CREG?\r\n", ""}, {"AT+CMGF=1\r\n", ""}}},
        {"silent to the text twice", {}, {{"SMS", 2}},
         {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"a\x1a", ""},
          {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"b\x1a", ""},
          {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"c\x1a", "\r\n+CMGS: 1\r\n\r\nOK\r\n"}}},
        {"ERROR to AT+CSCS with any set, once", {{"AT+CSCS", 1}}, {},
         {{"AT+CSCS=\"IRA\"\r\n", "\r\nERROR\r\n"}, {"AT+CSCS=\"IRA\"\r\n", "\r\nOK\r\n"}}},
        {"ERROR to any AT+CMGS", {{"AT+CMGS", -1}}, {},
         {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\nERROR\r\n"}}},
        {"the key's own failure before the one for every key", {{"*", 1}}, {{"AT", 1}},
         {{"AT\r\n", ""}, {"AT\r\n", "\r\nERROR\r\n"}, {"AT\r\n", "\r\nOK\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legenda);
        Modem modem(false);
        // Errors are set up before silences. In the last case, the silence on "AT" is used first,
        // then the error on "*", and the third AT gets OK.
        for (const auto& [chave, vezes] : c.erros) modem.responder_erro(chave, vezes);
        for (const auto& [chave, vezes] : c.silencios) modem.silenciar(chave, vezes);
        dialogo(modem, c.passos);
    }
}

// Closing the line in the middle of a message drops the partial text, so the next AT is read as a
// command again. Text mode, set earlier, survives the close.
TEST(ModemSimulado, ClosedLineDropsHalfAMessage) {
    Modem modem(false);
    dialogo(modem, {{"AT+CMGF=1\r\n", "\r\nOK\r\n"}, {"AT+CMGS=\"+5511999998888\"\r\n", "\r\n> "}, {"meia", ""}});
    modem.linha_fechada();
    dialogo(modem, {{"AT\r\n", "\r\nOK\r\n"}});
    EXPECT_TRUE(modem.modo_texto());
}

// `ler_falha` parses "key[:count]". With no count, the count is -1. A count of 0 or a non-number
// is refused. Keys with a quoted argument, unknown commands such as ATD123, and the empty string
// are refused. `chave` and `vezes` are checked only on success.
TEST(ModemSimulado, FailureOptionAndEscaping) {
    const struct {
        const char* texto;
        bool ok;
        const char* chave;
        int vezes;
    } cases[] = {
        {"AT+CMGF=1", true, "AT+CMGF=1", -1}, {"AT+CMGF=1:1", true, "AT+CMGF=1", 1},
        {"AT+CREG?:3", true, "AT+CREG?", 3},  {"*", true, "*", -1},
        {"SMS:2", true, "SMS", 2},            {"AT+CMGS", true, "AT+CMGS", -1},
        {"AT+CSCS:1", true, "AT+CSCS", 1},    {"AT+CSCS=\"IRA\"", false, "", 0},
        {"AT+CMGF=1:0", false, "", 0},        {"AT+CMGF=1:x", false, "", 0},
        {"ATD123", false, "", 0},             {"", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string chave;
        int vezes = 0;
        EXPECT_EQ(QEL::GSMSim::ler_falha(c.texto, chave, vezes), c.ok) << c.texto;
        if (c.ok) {
            EXPECT_EQ(chave, c.chave) << c.texto;
            EXPECT_EQ(vezes, c.vezes) << c.texto;
        }
    }
    // Backslash is doubled. CR, LF and tab become \r, \n and \t. Other control bytes and bytes
    // above 127 become \x with two uppercase hex digits, and printable ASCII is kept as is.
    EXPECT_EQ(QEL::GSMSim::escapar("a\\b\r\n\t\x1a\xe3z"), "a\\\\b\\r\\n\\t\\x1A\\xE3z");
}

} // namespace
