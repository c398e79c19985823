#ifndef QEL_TOOLS_QELGSMSIM_MODEM_HPP
#define QEL_TOOLS_QELGSMSIM_MODEM_HPP

// The simulated GSM modem's AT dialogue, without I/O: bytes from the line go
// in, the modem's answer comes out, and what happened (commands, messages
// sent or cancelled) is kept for the caller to record.

#include <map>
#include <string>
#include <vector>

namespace QEL {
namespace GSMSim {

// What the modem saw, in order.
struct Ocorrencia {
    enum Tipo { COMANDO, MENSAGEM, CANCELADA };
    Tipo tipo;
    std::string texto;  // the command line, or the message text (without Ctrl-Z)
    std::string numero; // messages: the number given to AT+CMGS
};

class Modem {
public:
    // The keys that name what the modem can be told to fail: "AT",
    // "AT+CREG?", "AT+CSQ", "AT+CMGF=1", "AT+CSCS" (the command with any
    // character set), "AT+CMGS" (the command with any number), "SMS" (the
    // text of a message, answered after its Ctrl-Z), or "*" for every one of
    // them.
    static const std::vector<std::string>& chaves();

    // `eco`: repeat what is received, as modems do unless told ATE0.
    explicit Modem(bool eco = true) : eco_(eco) {}

    // Answer ERROR (or nothing at all) to the command with this key, the
    // next `vezes` times (negative: always). A failure given for a key and
    // for "*" is taken from the key first.
    void responder_erro(const std::string& chave, int vezes = -1) { erros_[chave] = vezes; }
    void silenciar(const std::string& chave, int vezes = -1) { silencios_[chave] = vezes; }

    // Takes bytes written by the server; returns the bytes the modem writes
    // back (echo and answers) in order.
    std::string receber(const std::string& bytes);

    // The port was closed: a half-received line or message is dropped. Text
    // mode (AT+CMGF=1) stays, as in a real modem.
    void linha_fechada();

    // What happened since the last call.
    std::vector<Ocorrencia> ocorrencias();

    bool modo_texto() const { return modo_texto_; }

    // The character set of the texts (AT+CSCS): "GSM" until told otherwise,
    // as most modems start. Under "GSM" and "IRA", 7-bit sets, a message
    // holding a byte above 0x7F is answered ERROR and not sent: a real modem
    // would send something else than what was written.
    const std::string& conjunto() const { return conjunto_; }

private:
    enum Estado { COMANDO, TEXTO };

    std::string comando(const std::string& linha);
    std::string fim_texto();
    // True (and one use consumed) when the key must fail that way.
    static bool consumir(std::map<std::string, int>& falhas, const std::string& chave);

    bool eco_;
    bool modo_texto_ = false;
    std::string conjunto_ = "GSM";
    Estado estado_ = COMANDO;
    bool inicio_texto_ = false;
    std::string linha_;
    std::string numero_;
    std::string texto_;
    int referencia_ = 0;
    std::map<std::string, int> erros_;
    std::map<std::string, int> silencios_;
    std::vector<Ocorrencia> ocorrencias_;
};

// The key a command line belongs to (see Modem::chaves()), or the line
// itself for any other command.
std::string chave(const std::string& linha);

// "CHAVE" or "CHAVE:N" (N uses, at least 1); false for an unknown key or a
// bad count.
bool ler_falha(const std::string& texto, std::string& chave, int& vezes);

// The text on one line: backslash, CR, LF and tab as \\, \r, \n and \t, every
// other byte below 0x20 or above 0x7E as \xNN.
std::string escapar(const std::string& texto);

} // namespace GSMSim
} // namespace QEL

#endif
