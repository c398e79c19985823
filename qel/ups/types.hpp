#ifndef QEL_UPS_TYPES_HPP
#define QEL_UPS_TYPES_HPP

#include <cstdint>

namespace QEL {
namespace UPS {
namespace Types {

// The numbers are stored in the database, travel in web query strings and
// SQL conditions, so they never change. The underlying type is fixed so that
// any 32-bit value read back from outside is a valid (if unknown) value.
enum TipoEvento : std::int32_t {
    DADO = 0,
    FALHA_COMUNICACAO = 1,
    COMUNICACAO_INICIADA = 2,
    COMUNICACAO_FINALIZADA = 3,
    CONFIGURACAO_ALTERADA = 4,
    REDE_OK = 5,
    FALHA_REDE = 6,
    BATERIA_OK = 7,
    BATERIA_BAIXA = 8,
    BYPASS_DESATIVADO = 9,
    BYPASS_ATIVADO = 10,
    QUEDA_ABRUPTA_REDE = 11,
    POTENCIA_NORMAL = 12,
    POTENCIA_EXCESSIVA = 13
};

// Commands 0-3 take no argument; 4-10 take one number (amperes for the
// charger current, volts for the others). The web command page sends these
// numbers as its "comando" parameter.
enum ComandoUPS : std::int32_t {
    INICIAR_COMUNICACAO = 0,
    COMANDO_1 = 1,
    ATIVAR_INVERSOR = 2,
    DESATIVAR_INVERSOR = 3,
    CORRENTE_CARREGADOR = 4,
    SUBTENSAO_120V = 5,
    SOBRETENSAO_120V = 6,
    SUBTENSAO_220V = 7,
    SOBRETENSAO_220V = 8,
    TENSAO_SAIDA_120V = 9,
    TENSAO_SAIDA_220V = 10
};

constexpr int TIPO_EVENTO_COUNT = 14;

// Texts shown in pages, reports, e-mails and SMS, indexed by TipoEvento.
// Deliberately without accents: they also go to the console and to SMS.
extern const char* const tipo_evento_text_map[TIPO_EVENTO_COUNT];

// Text of a known event kind; std::runtime_error "Invalid TipoEvento value (N)"
// for anything outside 0-13.
const char* tipo_evento_text(TipoEvento tipo);

} // namespace Types
} // namespace UPS
} // namespace QEL

#endif
