/*
 * Decodes a response packet's payload into Equipamento and ConfiguracaoEquipamento records, and
 * maps value commands to the configuration field they set. Each getter builds its own Reader at a
 * fixed offset, so the getters can be called in any order. Generation 10 gives only the model, the
 * battery count and four flag bits. Generation 20 also gives the board and firmware versions, six
 * voltage settings and the charger current. get_valor_resposta_comando goes through the virtual
 * get_configuracao_equipamento, so the generation's own layout decides the value.
 */
#include "qel/ups/protocol/pacote_resposta.hpp"

#include "qel/ups/protocol/exception.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

using DB::Model::ConfiguracaoEquipamento;
using DB::Model::Equipamento;

namespace {

// Same rule as in the data packet: a set bit means 220 V and a clear bit means 120 V.
double nominal(std::uint32_t flags, int bit) { return (flags >> bit) & 1u ? 220.0 : 120.0; }

bool bit(std::uint32_t flags, int n) { return (flags >> n) & 1u; }

} // namespace

double PacoteResposta::get_valor_resposta_comando(Types::ComandoUPS comando) const
{
    // The whole configuration is decoded again on every call.
    const ConfiguracaoEquipamento configuracao = get_configuracao_equipamento();
    // Null fields read as their stored 0.0 on purpose: a generation-10 UPS
    // reports none of them, so a value command never matches there.
    switch (comando) {
    case Types::CORRENTE_CARREGADOR:
        return configuracao.corrente_carregador.value();
    case Types::SUBTENSAO_120V:
        return configuracao.subtensao_120v.value();
    case Types::SOBRETENSAO_120V:
        return configuracao.sobretensao_120v.value();
    case Types::SUBTENSAO_220V:
        return configuracao.subtensao_220v.value();
    case Types::SOBRETENSAO_220V:
        return configuracao.sobretensao_220v.value();
    case Types::TENSAO_SAIDA_120V:
        return configuracao.tensao_nominal_120v.value();
    case Types::TENSAO_SAIDA_220V:
        return configuracao.tensao_nominal_220v.value();
    default:
        // Any command that does not set a value ends up here.
        throw Exception("Comando nao possui valor associado");
    }
}

int PacoteResposta10::get_modelo() const { return static_cast<int>(Reader(data_, 1).read_int(1)); }

Equipamento PacoteResposta10::get_equipamento() const
{
    Equipamento equipamento;
    // Byte 4 is the battery count and byte 5 the flags, which is all this generation reports
    // beyond the model.
    Reader reader(data_, 4); // 1: model code (get_modelo), 2-3 reserved
    equipamento.quantidade_baterias = static_cast<int>(reader.read_int(1));
    const std::uint32_t flags = reader.read_int(1);
    // Here the nominal voltages sit in bits 0 and 1, not bits 4 and 5 as in the data packet. Flags
    // 0x03 make both 220 V.
    equipamento.tensao_entrada_nominal = nominal(flags, 0);
    equipamento.tensao_saida_nominal = nominal(flags, 1);
    equipamento.mede_temperatura = bit(flags, 2);
    equipamento.mede_tensao_saida = bit(flags, 3);
    return equipamento;
}

ConfiguracaoEquipamento PacoteResposta10::get_configuracao_equipamento() const
{
    // Every field except data_inicio stays null.
    return ConfiguracaoEquipamento(); // data_inicio: now; nothing else reported
}

const CommandFactory& PacoteResposta10::get_command_factory() const { return CommandFactory10::instance_; }

int PacoteResposta20::get_modelo() const { return static_cast<int>(Reader(data_, 1).read_int(1)); }

Equipamento PacoteResposta20::get_equipamento() const
{
    Equipamento equipamento;
    // Byte 2 is the board version, then come the firmware and reserved bytes, byte 5 the battery
    // count, bytes 6 to 11 the settings, byte 12 the flags and byte 13 the charger current.
    Reader reader(data_, 2);
    equipamento.versao_placa = static_cast<int>(reader.read_int(1));
    reader.skip(2); // 3: firmware version, 4: reserved
    equipamento.quantidade_baterias = static_cast<int>(reader.read_int(1));
    reader.skip(6); // thresholds
    const std::uint32_t flags = reader.read_int(1);
    equipamento.tensao_entrada_nominal = nominal(flags, 0);
    equipamento.tensao_saida_nominal = nominal(flags, 1);
    // Bit 2 set gives type 2; clear gives type 1.
    equipamento.tipo_bateria = bit(flags, 2) ? 2 : 1;
    equipamento.mede_tensao_saida = bit(flags, 3);
    equipamento.mede_temperatura = bit(flags, 4);
    equipamento.mede_corrente_carregador = bit(flags, 5);
    return equipamento;
}

ConfiguracaoEquipamento PacoteResposta20::get_configuracao_equipamento() const
{
    ConfiguracaoEquipamento configuracao;
    // Byte 3 is the firmware version, and the settings start at byte 6 after the skip.
    Reader reader(data_, 3);
    configuracao.versao_firmware = static_cast<int>(reader.read_int(1));
    reader.skip(2); // 4 reserved, 5 battery count (get_equipamento)
    configuracao.subtensao_120v = reader.read_int(1);
    configuracao.sobretensao_120v = reader.read_int(1);
    configuracao.subtensao_220v = reader.read_int(1);
    configuracao.sobretensao_220v = reader.read_int(1);
    configuracao.tensao_nominal_120v = reader.read_int(1);
    configuracao.tensao_nominal_220v = reader.read_int(1);
    reader.skip(1); // flags (get_equipamento)
    // The raw byte is in steps of 0.03 A, not 0.05 as in the data packet, so 100 gives 3.0 A.
    configuracao.corrente_carregador = reader.read_int(1) * 0.03;
    return configuracao;
}

const CommandFactory& PacoteResposta20::get_command_factory() const { return CommandFactory20::instance_; }

} // namespace Protocol
} // namespace UPS
} // namespace QEL
