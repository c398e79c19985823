#pragma once
// The UPS that tests and benchmarks play on a PtyUps, encoded by the
// simulator's device model so that every frame a test sends is one the
// simulator would send.
//
// Generation 20: model 7, board 1, firmware 2, two stationary batteries,
// limits 96/140 V (120 V range) and 180/250 V (220 V range), outputs 115 and
// 220 V, charger set to 1.5 A; it reads 220 V in and out, 190/240 V minimum
// and maximum, 13.6 V per battery, 50 % load, 30 degrees and 1.6 A of charger
// current with the charger flag off.
// Generation 10: model 3, two batteries; it reads 123 V in, 127 V out,
// 110/130 V minimum and maximum, 13.6 V per battery, 50 % load.

#include <cstdint>

#include "qel/ups/protocol/bytes.hpp"
#include "tools/upssim/ups_model.hpp"

namespace qeltest {

using QEL::UPS::Protocol::Bytes;

// The model, for a test that changes conditions itself (set_rede_falha...).
QEL::UPSSim::UpsModel ups_de_teste(int geracao = 20);

// The generation-20 response, with the fields tests vary.
struct Resposta20 {
    std::uint8_t modelo = 7;
    std::uint8_t subtensao_120v = 96;
    std::uint8_t sobretensao_120v = 140;
    std::uint8_t subtensao_220v = 180;
    std::uint8_t sobretensao_220v = 250;
    std::uint8_t tensao_nominal_120v = 115;
    std::uint8_t tensao_nominal_220v = 220;
    std::uint8_t corrente_carregador = 50; // units of 0.03 A: 1.5 A

    Bytes payload() const;
};

Bytes resposta10();

// Data packets; the inverter flag as given.
Bytes dados20(bool modo_inversor, std::uint8_t carga = 50);
Bytes dados10(bool modo_inversor);
// A generation-20 data packet with mains failure (input 0 V, inverter on)
// or the given input voltage, and low battery as given.
Bytes dados20_rede(bool rede_em_falha, bool bateria_baixa = false, double tensao_entrada = 220);

// What the engine sends to identify the UPS.
inline Bytes probe20() { return {0x53, 0x03, 0x00, 0x00, 0x00}; }
inline Bytes probe10() { return {0x01}; }

Bytes frame(const Bytes& payload);

} // namespace qeltest
