#ifndef QEL_UPS_FAIXA_COMANDO_HPP
#define QEL_UPS_FAIXA_COMANDO_HPP

#include "qel/ups/types.hpp"

#include <string>
#include <vector>

namespace QEL {
namespace UPS {

// What an operator may send with a value command, in the unit he types
// (milliamperes for the charger current, volts for the rest). The web
// command page and the console both check a value here before anything is
// encoded: the command carries one byte, so a value beyond what the byte
// holds would reach the UPS as another number, and a value the byte holds
// may still make no sense for that setting. The allowed range is the
// narrower of the two.
struct FaixaComando {
    Types::ComandoUPS comando;
    const char* nome;     // ISO-8859-1, as the pages and the console show it
    const char* unidade;  // "mA" or "V"
    int minimo;           // allowed range, in `unidade`
    int maximo;
    int maximo_byte;      // the largest value the command's byte carries, in `unidade`
    double para_link;     // `unidade` to the link's unit (amperes or volts)
};

// The value commands (4-10), in command order.
const std::vector<FaixaComando>& faixas_comando();
// The entry of a value command, or null for a command without value.
const FaixaComando* faixa_comando(Types::ComandoUPS comando);

// Empty when `valor` may be sent; else why not, naming the allowed range
// (ISO-8859-1, one sentence ending in a full stop).
std::string recusa_valor(const FaixaComando& faixa, long long valor);

// "Tensão de saída (220 V) = 230 V", from a value in the link's unit (what
// the UPS reported back).
std::string descrever_valor(const FaixaComando& faixa, double valor_link);

// The answer to a value command after it was sent: `confirmado` when the
// UPS reported the value sent, `informado` (null when it reported none
// during the wait) what it reported last. ISO-8859-1, ends in a full stop.
std::string resposta_valor(const FaixaComando& faixa, int pedido, bool confirmado, const double* informado);

// The answer to a command without value (0-3).
std::string resposta_comando(Types::ComandoUPS comando, bool confirmado);

} // namespace UPS
} // namespace QEL

#endif
