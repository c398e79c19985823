#include "qel/ups/protocol/command_factory.hpp"

#include "qel/ups/protocol/exception.hpp"

#include <cmath>

namespace QEL {
namespace UPS {
namespace Protocol {

using namespace Types;

const CommandFactory10 CommandFactory10::instance_{};
const CommandFactory20 CommandFactory20::instance_{};

void CommandFactory::invalid() const { throw Exception("Comando invalido"); }

void CommandFactory::not_supported() const { throw Exception("Comando nao suportado pelo protocolo"); }

Bytes CommandFactory10::get_comando(ComandoUPS comando) const
{
    switch (comando) {
    case INICIAR_COMUNICACAO:
        return Bytes{0x01};
    case COMANDO_1:
        return Bytes{0x00};
    case ATIVAR_INVERSOR:
    case DESATIVAR_INVERSOR:
        not_supported();
    default:
        invalid();
    }
}

Bytes CommandFactory10::get_comando(ComandoUPS, double) const { not_supported(); }

namespace {

constexpr std::uint8_t TIPO_COMANDO = 'S';

// The device takes one byte: the rounded value modulo 256. The modulo is done
// in floating point so that any finite value gives a defined byte (a plain
// integer conversion is undefined beyond the integer range); a value that is
// not a number at all is refused rather than sent as an arbitrary byte.
std::uint8_t value_byte(double scaled)
{
    if (!std::isfinite(scaled))
        throw Exception("Comando invalido");
    double low = std::fmod(std::floor(scaled + 0.5), 256.0);
    if (low < 0)
        low += 256.0;
    return static_cast<std::uint8_t>(low);
}

} // namespace

Bytes CommandFactory20::get_comando(ComandoUPS comando) const
{
    std::uint8_t code;
    switch (comando) {
    case INICIAR_COMUNICACAO:
        code = 0x03;
        break;
    case COMANDO_1:
        code = 0x01;
        break;
    case ATIVAR_INVERSOR:
        code = 0x0C;
        break;
    case DESATIVAR_INVERSOR:
        code = 0x04;
        break;
    default:
        invalid();
    }
    return Bytes{TIPO_COMANDO, code, 0x00, 0x00, 0x00};
}

Bytes CommandFactory20::get_comando(ComandoUPS comando, double valor) const
{
    std::uint8_t selector;
    double scaled = valor;
    switch (comando) {
    case CORRENTE_CARREGADOR:
        // Amperes on the wire are hundredths of an ampere.
        selector = 0x01;
        scaled = valor * 100.0;
        break;
    case SUBTENSAO_120V:
        selector = 0x02;
        break;
    case SOBRETENSAO_120V:
        selector = 0x04;
        break;
    case SUBTENSAO_220V:
        selector = 0x08;
        break;
    case SOBRETENSAO_220V:
        selector = 0x10;
        break;
    case TENSAO_SAIDA_120V:
        selector = 0x20;
        break;
    case TENSAO_SAIDA_220V:
        selector = 0x40;
        break;
    default:
        invalid();
    }
    return Bytes{TIPO_COMANDO, 0x00, selector, value_byte(scaled), 0x00};
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
