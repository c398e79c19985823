/*
 * Decodes a data packet's payload into an Evento record, with one decoder for each generation.
 * Each decoder reads its fields in sequence with a Reader that starts at byte 1. Raw bytes are
 * scaled where the record wants physical units, and a last flags byte is split into booleans and
 * nominal voltages.
 */
#include "qel/ups/protocol/pacote_dados.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

using DB::Model::Evento;

namespace {

// A set bit gives 220 V and a clear bit gives 120 V. For example, flags 0x10 at bit 4 gives 220.0.
double nominal(std::uint32_t flags, int bit) { return (flags >> bit) & 1u ? 220.0 : 120.0; }

bool bit(std::uint32_t flags, int n) { return (flags >> n) & 1u; }

} // namespace

Evento PacoteDados10::get_evento() const
{
    Evento evento; // created_at: now, in whole seconds
    Reader reader(data_, 1);
    evento.tensao_entrada = reader.read_int(1);
    // The raw byte is in tenths of a volt, so 125 gives 12.5.
    evento.tensao_bateria = reader.read_int(1) * 0.1;
    evento.carga = reader.read_int(1);
    evento.tensao_entrada_minima = reader.read_int(1);
    evento.tensao_entrada_maxima = reader.read_int(1);
    evento.tensao_saida = reader.read_int(1);
    // One byte here is not decoded.
    reader.skip(1);
    // For example, 0x31 sets inverter mode and makes both nominal voltages 220 V.
    const std::uint32_t flags = reader.read_int(1);
    evento.modo_inversor = bit(flags, 0);
    evento.bateria_baixa = bit(flags, 1);
    evento.potencia_excessiva = bit(flags, 2);
    evento.queda_abrupta_rede = bit(flags, 3);
    evento.tensao_entrada_nominal = nominal(flags, 4);
    evento.tensao_saida_nominal = nominal(flags, 5);
    return evento;
}

Evento PacoteDados20::get_evento() const
{
    Evento evento;
    Reader reader(data_, 1);
    // Generation 20 reads each voltage from two bytes.
    evento.tensao_entrada = reader.read_int(2);
    evento.tensao_bateria = reader.read_int(1) * 0.1;
    evento.carga = reader.read_int(1);
    evento.tensao_entrada_minima = reader.read_int(2);
    evento.tensao_entrada_maxima = reader.read_int(2);
    evento.tensao_saida = reader.read_int(2);
    evento.temperatura = reader.read_int(1);
    // The raw byte is in steps of 0.05 A, so 40 gives 2.0 A.
    evento.corrente_carregador = reader.read_int(1) * 0.05;
    const std::uint32_t flags = reader.read_int(1);
    evento.modo_inversor = bit(flags, 0);
    evento.bateria_baixa = bit(flags, 1);
    evento.rede_em_falha = bit(flags, 2);
    evento.queda_abrupta_rede = bit(flags, 3);
    evento.tensao_entrada_nominal = nominal(flags, 4);
    evento.tensao_saida_nominal = nominal(flags, 5);
    evento.bypass_ativo = bit(flags, 6);
    evento.carregador_ativo = bit(flags, 7);
    // The load was set just above, so value() has a value. A load of 104 gives false and 105 gives
    // true.
    evento.potencia_excessiva = evento.carga.value() >= 105.0;
    return evento;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
