#ifndef QEL_UPS_PROTOCOL_COMMAND_FACTORY_HPP
#define QEL_UPS_PROTOCOL_COMMAND_FACTORY_HPP

#include "qel/ups/protocol/bytes.hpp"
#include "qel/ups/types.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// Turns a command into the payload the I/O engine frames and writes. One
// stateless factory per protocol generation; each exists once, so factories
// are compared and stored by address. Failures are Protocol::Exception with
// "Comando invalido" or "Comando nao suportado pelo protocolo", and nothing
// is sent then.
class CommandFactory {
public:
    // Commands without argument (0-3).
    virtual Bytes get_comando(Types::ComandoUPS comando) const = 0;
    // Commands with argument (4-10): amperes for the charger current, volts
    // otherwise.
    virtual Bytes get_comando(Types::ComandoUPS comando, double valor) const = 0;

protected:
    constexpr CommandFactory() = default;
    ~CommandFactory() = default;

    [[noreturn]] void invalid() const;
    [[noreturn]] void not_supported() const;
};

// Generation 10: one-byte payloads without type letter, no inverter or value
// commands.
class CommandFactory10 : public CommandFactory {
public:
    static const CommandFactory10 instance_;

    Bytes get_comando(Types::ComandoUPS comando) const override;
    Bytes get_comando(Types::ComandoUPS comando, double valor) const override;

private:
    constexpr CommandFactory10() = default;
};

// Generation 20: five-byte payloads 'S' b1 b2 b3 00. Argument-less commands
// set b1; value commands set the selector b2 and the value byte b3.
class CommandFactory20 : public CommandFactory {
public:
    static const CommandFactory20 instance_;

    Bytes get_comando(Types::ComandoUPS comando) const override;
    Bytes get_comando(Types::ComandoUPS comando, double valor) const override;

private:
    constexpr CommandFactory20() = default;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
