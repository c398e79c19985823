#pragma once
#include "torvi/telnet/codes.hpp"

namespace Torvi { namespace Telnet {

// The items the incoming byte stream is made of.
struct Character {
    Byte value = 0;
};
struct Command {
    CommandCode code = CommandCode::NOP;
};
struct Option {
    OptionCode code = OptionCode::ECHO;
    OperationCode operation = OperationCode::WILL;
};

class StateMachine;

// A state of the item parser. States hold nothing: the machine carries the
// data, so one instance of each serves every connection.
class State {
public:
    virtual void process(StateMachine& machine, Byte byte) const = 0;

protected:
    constexpr State() = default;
    ~State() = default;
};

// Between items: a data byte is a character, IAC begins a sequence.
class InitialState final : public State {
public:
    static const InitialState& instance();
    void process(StateMachine& machine, Byte byte) const override;
};

// After IAC: a command, a verb (an option follows), or an escaped 255.
// Any other byte is dropped with the IAC.
class HandleIACState final : public State {
public:
    static const HandleIACState& instance();
    void process(StateMachine& machine, Byte byte) const override;
};

// After IAC and a verb: a known option completes the request; a verb on an
// unknown option is dropped without reply.
class HandleOperationState final : public State {
public:
    static const HandleOperationState& instance();
    void process(StateMachine& machine, Byte byte) const override;
};

// An item is complete.
class FinalState final : public State {
public:
    static const FinalState& instance();
    void process(StateMachine& machine, Byte byte) const override;
};

// Turns incoming bytes into items, one byte at a time, without any I/O:
// feed every byte to process(); when it returns true an item is complete
// and item() names it. The next byte starts the next item.
//
// Subnegotiation is not interpreted here: SB and SE arrive as commands and
// the bytes between them as characters (the session decides what to do
// with them).
class StateMachine {
public:
    enum class Item { none, character, command, option };

    // True when this byte completed an item.
    bool process(Byte byte);

    // The last complete item (none before the first one).
    Item item() const { return item_; }
    const Character& character() const { return character_; }
    const Command& command() const { return command_; }
    const Option& option() const { return option_; }

    // True while a sequence begun by IAC waits for its next byte, so a
    // connection that ends now ended in the middle of one.
    bool in_sequence() const { return state_ != &InitialState::instance() && state_ != &FinalState::instance(); }

    // For the states.
    void set_state(const State& state) { state_ = &state; }
    void set_character(Byte value);
    void set_command(CommandCode code);
    void set_operation(OperationCode operation) { operation_ = operation; }
    void set_option(OptionCode code);

private:
    const State* state_ = &InitialState::instance();
    Item item_ = Item::none;
    Character character_;
    Command command_;
    Option option_;
    OperationCode operation_ = OperationCode::WILL;
};

}} // namespace Torvi::Telnet
