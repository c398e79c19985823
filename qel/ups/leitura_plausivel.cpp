#include "qel/ups/leitura_plausivel.hpp"

#include "qel/db/model/evento.hpp"

namespace QEL {
namespace UPS {

using DB::Model::Evento;

namespace {

// The bounds are wide on purpose: a real reading must never be refused, and
// a frame that passes its checksum by chance (line noise, another device on
// the port) lands far outside them almost always, since the generation-20
// voltages are 16-bit fields (up to 65535 V) and load and temperature bytes
// go up to 255.
//
// - Voltages 0-300 V: the UPS runs on 120 or 220 V mains and regulates its
//   output to 115-220 V; its own over-voltage limits are set below 255 V,
//   and 300 V RMS is beyond what its input stage survives.
// - Battery 0-20 V: the reading is one 12 V lead-acid battery (13.6 V
//   floating); even an equalising charge in the cold stays under 16 V.
// - Load 0-200 %: overload trips at 105 %; no inverter delivers twice its
//   rating.
// - Temperature -20 to 100 °C: electronics shut down long before 100 °C,
//   and the UPS does not work in a colder room than -20 °C.
struct Faixa {
    DB::NumericField<double> Evento::*medida;
    const char* campo;
    MotivoRejeicao motivo;
    double minimo;
    double maximo;
    const char* unidade;
};

const Faixa faixas[] = {
    {&Evento::tensao_entrada, "tensao_entrada", MotivoRejeicao::TensaoEntrada, 0, 300, "V"},
    {&Evento::tensao_saida, "tensao_saida", MotivoRejeicao::TensaoSaida, 0, 300, "V"},
    {&Evento::tensao_entrada_minima, "tensao_entrada_minima", MotivoRejeicao::TensaoEntrada, 0, 300, "V"},
    {&Evento::tensao_entrada_maxima, "tensao_entrada_maxima", MotivoRejeicao::TensaoEntrada, 0, 300, "V"},
    {&Evento::temperatura, "temperatura", MotivoRejeicao::Temperatura, -20, 100, "°C"},
    {&Evento::tensao_bateria, "tensao_bateria", MotivoRejeicao::TensaoBateria, 0, 20, "V"},
    {&Evento::carga, "carga", MotivoRejeicao::Carga, 0, 200, "%"},
};

} // namespace

const char* motivo_rejeicao_text(MotivoRejeicao motivo)
{
    switch (motivo) {
    case MotivoRejeicao::TensaoEntrada: return "tensao_entrada";
    case MotivoRejeicao::TensaoSaida: return "tensao_saida";
    case MotivoRejeicao::TensaoBateria: return "tensao_bateria";
    case MotivoRejeicao::Carga: return "carga";
    case MotivoRejeicao::Temperatura: return "temperatura";
    case MotivoRejeicao::Geracao: return "geracao";
    }
    return "?";
}

std::optional<LeituraImplausivel> verificar_leitura(const Evento& leitura)
{
    for (const Faixa& f : faixas) {
        const DB::NumericField<double>& medida = leitura.*f.medida;
        if (medida.is_null())
            continue;
        const double v = medida.value();
        // Written so that a NaN fails too.
        if (!(v >= f.minimo && v <= f.maximo))
            return LeituraImplausivel{f.motivo, f.campo, v, f.minimo, f.maximo, f.unidade};
    }
    return std::nullopt;
}

} // namespace UPS
} // namespace QEL
