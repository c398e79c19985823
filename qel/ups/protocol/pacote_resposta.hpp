#ifndef QEL_UPS_PROTOCOL_PACOTE_RESPOSTA_HPP
#define QEL_UPS_PROTOCOL_PACOTE_RESPOSTA_HPP

#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/pacote.hpp"
#include "qel/ups/types.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// Response packet ('S'): identification and configuration of the UPS, sent
// on request (command 0, and after every value command).
//
// The records returned leave their id null and their associations unset;
// the device controller fills them.
class PacoteResposta : public Pacote {
public:
    using Pacote::Pacote;
    virtual ~PacoteResposta() = default;

    // The model code (byte 1).
    virtual int get_modelo() const = 0;
    virtual DB::Model::Equipamento get_equipamento() const = 0;
    // data_inicio is the local time of decoding.
    virtual DB::Model::ConfiguracaoEquipamento get_configuracao_equipamento() const = 0;
    // The generation's command factory singleton.
    virtual const CommandFactory& get_command_factory() const = 0;

    // The configuration value a value command (4-10) sets, as this packet
    // reports it; a null field reads 0.0. Other commands throw
    // Exception("Comando nao possui valor associado").
    double get_valor_resposta_comando(Types::ComandoUPS comando) const;
};

// Generation 10, 6 bytes: no configuration values at all.
class PacoteResposta10 : public PacoteResposta {
public:
    using PacoteResposta::PacoteResposta;
    int get_modelo() const override;
    DB::Model::Equipamento get_equipamento() const override;
    DB::Model::ConfiguracaoEquipamento get_configuracao_equipamento() const override;
    const CommandFactory& get_command_factory() const override;
};

// Generation 20, 14 bytes.
class PacoteResposta20 : public PacoteResposta {
public:
    using PacoteResposta::PacoteResposta;
    int get_modelo() const override;
    DB::Model::Equipamento get_equipamento() const override;
    DB::Model::ConfiguracaoEquipamento get_configuracao_equipamento() const override;
    const CommandFactory& get_command_factory() const override;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
