/*
 * Parses incoming telnet bytes into items by moving a StateMachine through stateless singleton
 * states. Each byte goes to the current state, which either switches state or records a character,
 * command or option through a setter that also parks the machine in FinalState. The next byte
 * first resets the machine to the initial state, so the last item stays readable until then.
 * Malformed sequences return to the initial state without producing an item.
 */
#include "torvi/telnet/state_machine.hpp"

namespace Torvi { namespace Telnet {

const InitialState& InitialState::instance() {
    // A function-local static is initialized once, thread-safely, and shared by every machine.
    static const InitialState state;
    return state;
}

void InitialState::process(StateMachine& machine, Byte byte) const {
    if (byte == IAC)
        machine.set_state(HandleIACState::instance());
    else
        machine.set_character(byte);
}

const HandleIACState& HandleIACState::instance() {
    static const HandleIACState state;
    return state;
}

void HandleIACState::process(StateMachine& machine, Byte byte) const {
    const auto& commands = command_codes();
    // Lookup order after IAC: command, then verb, then escaped IAC.
    if (auto c = commands.find(byte); c != commands.end()) {
        machine.set_command(c->second);
        return;
    }
    const auto& operations = operation_codes();
    if (auto o = operations.find(byte); o != operations.end()) {
        machine.set_operation(o->second);
        machine.set_state(HandleOperationState::instance());
        return;
    }
    // IAC IAC yields a data byte 255.
    if (byte == IAC) {
        machine.set_character(IAC);
        return;
    }
    // Both bytes are dropped; process() returns false.
    machine.set_state(InitialState::instance());
}

const HandleOperationState& HandleOperationState::instance() {
    static const HandleOperationState state;
    return state;
}

void HandleOperationState::process(StateMachine& machine, Byte byte) const {
    const auto& options = option_codes();
    // For example, IAC WILL followed by an unlisted option drops all three bytes with no item.
    if (auto o = options.find(byte); o != options.end())
        machine.set_option(o->second);
    else
        machine.set_state(InitialState::instance());
}

const FinalState& FinalState::instance() {
    static const FinalState state;
    return state;
}

void FinalState::process(StateMachine&, Byte) const {}

bool StateMachine::process(Byte byte) {
    // For example, bytes IAC WILL ECHO return false, false, then true with item() set to option.
    if (state_ == &FinalState::instance()) state_ = &InitialState::instance();
    state_->process(*this, byte);
    return state_ == &FinalState::instance();
}

void StateMachine::set_character(Byte value) {
    character_.value = value;
    item_ = Item::character;
    state_ = &FinalState::instance();
}

void StateMachine::set_command(CommandCode code) {
    command_.code = code;
    item_ = Item::command;
    state_ = &FinalState::instance();
}

void StateMachine::set_option(OptionCode code) {
    option_.code = code;
    // The verb stored by set_operation() in the IAC state.
    option_.operation = operation_;
    item_ = Item::option;
    state_ = &FinalState::instance();
}

}} // namespace Torvi::Telnet
