#ifndef QEL_UPS_LEITURA_PLAUSIVEL_HPP
#define QEL_UPS_LEITURA_PLAUSIVEL_HPP

#include <cstddef>
#include <optional>

namespace QEL {
namespace DB {
namespace Model {
class Evento;
}
} // namespace DB
namespace UPS {

// Why a decoded reading was refused instead of stored.
enum class MotivoRejeicao {
    TensaoEntrada, // input voltage, or its minimum or maximum
    TensaoSaida,
    TensaoBateria,
    Carga,
    Temperatura,
    Geracao, // a data packet of the other protocol generation than the UPS's
};
constexpr std::size_t MOTIVOS_REJEICAO = 6;

// "tensao_entrada", "tensao_saida", "tensao_bateria", "carga",
// "temperatura", "geracao".
const char* motivo_rejeicao_text(MotivoRejeicao motivo);

// A measurement outside what a working UPS can report, with the range it
// missed.
struct LeituraImplausivel {
    MotivoRejeicao motivo;
    const char* campo; // the Evento member, e.g. "tensao_entrada_maxima"
    double valor;
    double minimo;
    double maximo;
    const char* unidade;
};

// The first measurement of the reading outside its physical range, in the
// order of the Evento members; nothing when every measurement is plausible.
// Null measurements (those a generation does not report) pass.
std::optional<LeituraImplausivel> verificar_leitura(const DB::Model::Evento& leitura);

} // namespace UPS
} // namespace QEL

#endif
