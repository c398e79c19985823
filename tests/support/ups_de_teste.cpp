/*
 * Builds the test UPS through the simulator's model. ups_de_teste fills in a configuration and
 * fixed readings for generation 10 or 20. Every packet function starts from a fresh copy of that
 * model, changes only what its arguments name, and lets the model encode the packet. frame() wraps
 * a payload with the protocol's marshaller.
 */
#include "support/ups_de_teste.hpp"

#include "qel/ups/protocol/serial_packet_marshaller.hpp"

namespace qeltest {

using QEL::UPSSim::Grandeza;
using QEL::UPSSim::UpsModel;

namespace {

// Readings are fixed, so any time will do.
const QEL::UPSSim::Clock::time_point SEMPRE{};

} // namespace

UpsModel ups_de_teste(int geracao)
{
    QEL::UPSSim::Configuracao c;
    c.geracao = geracao;
    // Any generation other than 10 gets the generation-20 model number and readings.
    c.modelo = geracao == 10 ? 3 : 7;
    c.versao_placa = 1;
    c.versao_firmware = 2;
    c.baterias = 2;
    c.tipo_bateria = 1;
    c.subtensao_120v = 96;
    c.sobretensao_120v = 140;
    c.subtensao_220v = 180;
    c.sobretensao_220v = 250;
    c.tensao_nominal_120v = 115;
    c.tensao_nominal_220v = 220;
    c.corrente_carregador = 1.5;
    UpsModel m(c);
    // The charger flag starts off while the charger current still reads 1.6 A.
    m.set_carregador(false);
    m.set_grandeza(Grandeza::TensaoBateria, 13.6);
    m.set_grandeza(Grandeza::Carga, 50);
    m.set_grandeza(Grandeza::Temperatura, 30);
    m.set_grandeza(Grandeza::CorrenteCarregador, 1.6);
    const bool g10 = geracao == 10;
    m.set_grandeza(Grandeza::TensaoEntrada, g10 ? 123 : 220);
    m.set_grandeza(Grandeza::TensaoSaida, g10 ? 127 : 220);
    m.set_grandeza(Grandeza::TensaoEntradaMinima, g10 ? 110 : 190);
    m.set_grandeza(Grandeza::TensaoEntradaMaxima, g10 ? 130 : 240);
    return m;
}

Bytes Resposta20::payload() const
{
    UpsModel m = ups_de_teste(20);
    m.set_config("modelo", modelo);
    m.set_config("subtensao-120v", subtensao_120v);
    m.set_config("sobretensao-120v", sobretensao_120v);
    m.set_config("subtensao-220v", subtensao_220v);
    m.set_config("sobretensao-220v", sobretensao_220v);
    m.set_config("tensao-nominal-120v", tensao_nominal_120v);
    m.set_config("tensao-nominal-220v", tensao_nominal_220v);
    // The struct keeps units of 0.03 A while the model takes amperes: the default 50 becomes 50 ×
    // 0.03 = 1.5 A.
    m.set_config("corrente-carregador", corrente_carregador * 0.03);
    return m.pacote_resposta();
}

Bytes resposta10() { return ups_de_teste(10).pacote_resposta(); }

Bytes dados20(bool modo_inversor, std::uint8_t carga)
{
    UpsModel m = ups_de_teste(20);
    m.set_inversor(modo_inversor);
    m.set_grandeza(Grandeza::Carga, carga);
    // The time passed is always the same SEMPRE, which the fixed readings make enough.
    return m.pacote_dados(SEMPRE);
}

Bytes dados10(bool modo_inversor)
{
    UpsModel m = ups_de_teste(10);
    m.set_inversor(modo_inversor);
    return m.pacote_dados(SEMPRE);
}

Bytes dados20_rede(bool rede_em_falha, bool bateria_baixa, double tensao_entrada)
{
    UpsModel m = ups_de_teste(20);
    // The input voltage is set before the failure flag, so with rede_em_falha the model's failure
    // state is applied last.
    m.set_grandeza(Grandeza::TensaoEntrada, tensao_entrada);
    m.set_rede_falha(rede_em_falha);
    m.set_bateria_baixa(bateria_baixa);
    return m.pacote_dados(SEMPRE);
}

Bytes frame(const Bytes& payload) { return QEL::UPS::Protocol::SerialPacketMarshaller::marshall(payload); }

} // namespace qeltest
