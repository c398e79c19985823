/*
 * Gives each event kind its display text from a fixed table indexed by the enum's value, checked
 * against the table's bounds before any read.
 */
#include "qel/ups/types.hpp"

#include <stdexcept>
#include <string>

namespace QEL {
namespace UPS {
namespace Types {

const char* const tipo_evento_text_map[TIPO_EVENTO_COUNT] = {
    "Dado",
    "Falha de comunicacao",
    "Comunicacao iniciada",
    "Comunicacao finalizada",
    "Configuracao alterada",
    "Rede OK",
    "Falha na rede",
    "Bateria OK",
    "Bateria baixa",
    "Bypass desativado",
    "Bypass ativado",
    "Queda abrupta de rede",
    "Potencia normal",
    "Potencia excessiva",
};

const char* tipo_evento_text(TipoEvento tipo)
{
    const std::int32_t valor = tipo;
    // Both ends are tested because the signed underlying type admits negatives: -1 and 14 both
    // throw, and 13 returns the last text.
    if (valor < 0 || valor >= TIPO_EVENTO_COUNT)
        throw std::runtime_error("Invalid TipoEvento value (" + std::to_string(valor) + ")");
    return tipo_evento_text_map[valor];
}

} // namespace Types
} // namespace UPS
} // namespace QEL
