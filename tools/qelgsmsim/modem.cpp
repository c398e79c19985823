/*
 * Emulates the AT command side of a GSM modem: receber takes raw bytes, splits them into CR-ended
 * command lines or, after AT+CMGS, into message text that Ctrl-Z ends and ESC cancels, and returns
 * the bytes the modem answers. Every command and outcome is queued as an Ocorrencia for the caller
 * to drain with ocorrencias. Error and silence rules, counted per key or for "*", are consulted
 * before the normal answer, silence first. Echo, text mode, character set and the message
 * reference persist across calls; linha_fechada resets only the partial line, the text and the
 * parse state.
 */
#include "modem.hpp"

#include <cstdio>

namespace QEL {
namespace GSMSim {

namespace {

const char* const OK = "\r\nOK\r\n";
const char* const ERRO = "\r\nERROR\r\n";

// AT+CMGS="<number>": the number between the quotes, or "" when the line
// does not have that form.
std::string numero_cmgs(const std::string& linha)
{
    // At least two characters must follow the 9-character prefix, the closing quote among them:
    // AT+CMGS="1" (11 characters) gives "1", while AT+CMGS="" (10) gives "" and so ERROR.
    const std::string inicio = "AT+CMGS=\"";
    if (linha.size() < inicio.size() + 2 || linha.compare(0, inicio.size(), inicio) != 0 || linha.back() != '"')
        return "";
    return linha.substr(inicio.size(), linha.size() - inicio.size() - 1);
}

// AT+CSCS="<set>": the set, when it is one this modem knows; "" otherwise.
std::string conjunto_cscs(const std::string& linha)
{
    // Only these exact quoted names match; AT+CSCS="gsm" or AT+CSCS=GSM give "" and therefore
    // ERROR.
    for (const char* conjunto : {"GSM", "IRA", "8859-1", "UCS2"})
        if (linha == std::string("AT+CSCS=\"") + conjunto + "\"")
            return conjunto;
    return "";
}

// GSM and IRA are the sets in which fim_texto refuses a message with any byte above 0x7F.
bool sete_bits(const std::string& conjunto) { return conjunto == "GSM" || conjunto == "IRA"; }

} // namespace

// The keys accepted for --erro and --silencio; "*" is the key consumir tries after the command's
// own.
const std::vector<std::string>& Modem::chaves()
{
    static const std::vector<std::string> lista = {"AT",      "AT+CREG?", "AT+CSQ", "AT+CMGF=1",
                                                     "AT+CSCS", "AT+CMGS",  "SMS",    "*"};
    return lista;
}

// Collapses every AT+CMGS=... to "AT+CMGS" and every line starting with AT+CSCS, the query
// AT+CSCS? included, to "AT+CSCS", so one rule covers any number or set; any other line is its own
// key.
std::string chave(const std::string& linha)
{
    if (linha.compare(0, 8, "AT+CMGS=") == 0)
        return "AT+CMGS";
    if (linha.compare(0, 7, "AT+CSCS") == 0)
        return "AT+CSCS";
    return linha;
}

bool ler_falha(const std::string& texto, std::string& chave_lida, int& vezes)
{
    // Splits at the last colon, so "AT+CSCS:3" gives the key AT+CSCS and 3. Without a colon the
    // whole text is the key and vezes stays -1, meaning every time. A count must be 1 to 6 digits
    // and at least 1, which keeps stoi in range; "AT:" and "AT:0" fail.
    const auto dois_pontos = texto.rfind(':');
    chave_lida = texto.substr(0, dois_pontos);
    vezes = -1;
    if (dois_pontos != std::string::npos) {
        const std::string n = texto.substr(dois_pontos + 1);
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos)
            return false;
        vezes = std::stoi(n);
        if (vezes < 1)
            return false;
    }
    for (const std::string& c : Modem::chaves())
        if (c == chave_lida)
            return true;
    return false;
}

// Backslash, CR, LF and tab get short escapes, and every other byte below 0x20 or above 0x7E
// becomes \xNN in uppercase hex (0x1B gives "\x1B"), so the result fits on one printable line.
std::string escapar(const std::string& texto)
{
    std::string saida;
    for (unsigned char c : texto) {
        switch (c) {
        case '\\': saida += "\\\\"; break;
        case '\r': saida += "\\r"; break;
        case '\n': saida += "\\n"; break;
        case '\t': saida += "\\t"; break;
        default:
            if (c < 0x20 || c > 0x7E) {
                char codigo[8];
                std::snprintf(codigo, sizeof codigo, "\\x%02X", c);
                saida += codigo;
            } else {
                saida.push_back(static_cast<char>(c));
            }
        }
    }
    return saida;
}

// The command's own key is tried before "*". A positive count goes down on each use and 0 means
// used up and skipped; -1 from ler_falha never changes, so it applies every time. With AT:2, the
// first two AT match and the third falls through.
bool Modem::consumir(std::map<std::string, int>& falhas, const std::string& chave_comando)
{
    for (const std::string& c : {chave_comando, std::string("*")}) {
        auto it = falhas.find(c);
        if (it == falhas.end() || it->second == 0)
            continue;
        if (it->second > 0)
            --it->second;
        return true;
    }
    return false;
}

std::string Modem::receber(const std::string& bytes)
{
    std::string saida;
    // Bytes are handled one at a time, so a single call can finish a command and begin message
    // text; all progress is kept in members between calls.
    for (char c : bytes) {
        if (estado_ == TEXTO) {
            // inicio_texto_ is cleared on the first text byte whatever it is, so only an LF right
            // after the CR ending AT+CMGS is dropped.
            const bool primeiro = inicio_texto_;
            inicio_texto_ = false;
            if (primeiro && c == '\n') {
                // The LF of the CR LF that ended AT+CMGS, not part of the text.
            } else if (c == '\x1a') {
                saida += fim_texto();
            } else if (c == '\x1b') {
                // ESC ends the message without sending it: the partial text and number are
                // reported as cancelled, and the answer is OK.
                ocorrencias_.push_back({Ocorrencia::CANCELADA, texto_, numero_});
                texto_.clear();
                estado_ = COMANDO;
                saida += OK;
            } else {
                texto_.push_back(c);
                if (eco_)
                    saida.push_back(c);
            }
            continue;
        }
        // Outside message text, CR ends a command; an empty line, such as a lone CR, gets no echo
        // and no answer. The echo is the line with its CR, placed before the answer.
        if (c == '\r') {
            const std::string linha = linha_;
            linha_.clear();
            if (linha.empty())
                continue;
            if (eco_)
                saida += linha + "\r";
            saida += comando(linha);
        } else if (c == '\n' && linha_.empty()) {
            // The LF of a CR LF ending: nothing to do.
        } else {
            // An LF in the middle of a line becomes part of the command, which then matches no
            // known line and gets ERROR.
            linha_.push_back(c);
        }
    }
    return saida;
}

std::string Modem::comando(const std::string& linha)
{
    // Each non-empty line is reported before any rule applies, even one that is then silenced or
    // refused.
    ocorrencias_.push_back({Ocorrencia::COMANDO, linha, ""});
    const std::string k = chave(linha);
    // Silence is checked first: when a key has both rules, only the silence count is used up and
    // the error count stays.
    if (consumir(silencios_, k))
        return "";
    if (consumir(erros_, k))
        return ERRO;
    if (linha == "AT")
        return OK;
    // The new echo setting applies from the next byte; the ATE0 line itself was already echoed in
    // receber.
    if (linha == "ATE0" || linha == "ATE1") {
        eco_ = linha == "ATE1";
        return OK;
    }
    if (linha == "AT+CREG?")
        return "\r\n+CREG: 0,1\r\n\r\nOK\r\n";
    if (linha == "AT+CSQ")
        return "\r\n+CSQ: 21,0\r\n\r\nOK\r\n";
    if (linha == "AT+CMGF=1" || linha == "AT+CMGF=0") {
        modo_texto_ = linha == "AT+CMGF=1";
        return OK;
    }
    // The query is answered before the AT+CSCS branch below, which would otherwise find no known
    // set and answer ERROR.
    if (linha == "AT+CSCS?")
        return "\r\n+CSCS: \"" + conjunto_ + "\"\r\n\r\nOK\r\n";
    if (k == "AT+CSCS") {
        const std::string conjunto = conjunto_cscs(linha);
        if (conjunto.empty())
            return ERRO;
        conjunto_ = conjunto;
        return OK;
    }
    if (k == "AT+CMGS") {
        // In PDU mode the argument would be a length, not a quoted number.
        numero_ = numero_cmgs(linha);
        if (!modo_texto_ || numero_.empty())
            return ERRO;
        texto_.clear();
        // Switches receber to message text; "\r\n> " is the prompt the sender waits for before
        // writing the text.
        estado_ = TEXTO;
        inicio_texto_ = true;
        return "\r\n> ";
    }
    return ERRO;
}

std::string Modem::fim_texto()
{
    // Command mode returns before any rule is checked, so a silenced or refused message still ends
    // text mode.
    estado_ = COMANDO;
    const std::string texto = texto_;
    texto_.clear();
    // The text is reported as the command "SMS <text>" before the rules apply; a MENSAGEM event
    // follows only when the message is accepted.
    ocorrencias_.push_back({Ocorrencia::COMANDO, "SMS " + texto, ""});
    if (consumir(silencios_, "SMS"))
        return "";
    if (consumir(erros_, "SMS"))
        return ERRO;
    // In GSM or IRA, a single byte above 0x7F refuses the whole message, and the reference does
    // not advance.
    if (sete_bits(conjunto_))
        for (unsigned char c : texto)
            if (c > 0x7F)
                return ERRO;
    ocorrencias_.push_back({Ocorrencia::MENSAGEM, texto, numero_});
    // referencia_ advances only for accepted messages, so refused or silenced ones leave no gap in
    // the numbers.
    return "\r\n+CMGS: " + std::to_string(++referencia_) + "\r\n\r\nOK\r\n";
}

// Echo, text mode, character set, rules and the message reference are kept as they were.
void Modem::linha_fechada()
{
    linha_.clear();
    texto_.clear();
    estado_ = COMANDO;
}

// The swap leaves ocorrencias_ empty and returns the gathered events without copying them.
std::vector<Ocorrencia> Modem::ocorrencias()
{
    std::vector<Ocorrencia> saida;
    saida.swap(ocorrencias_);
    return saida;
}

} // namespace GSMSim
} // namespace QEL
