/*
 * Negotiates telnet options. OptionManager sends each received verb to the client or server list,
 * which finds or creates the option's entry, and the entry dispatches to its list's handler for
 * the wanted state. Handlers reply by appending IAC, verb and option to the output string both
 * lists share, so replies come out in the order requests are processed.
 */
#include "torvi/telnet/option_config.hpp"

namespace Torvi { namespace Telnet {

void OptionConfig::process_operation(OperationCode operation) {
    switch (desired_) {
    case OptionConfigValue::undefined: list_->process_desired_state_undefined(*this, operation); break;
    case OptionConfigValue::off: list_->process_desired_state_off(*this, operation); break;
    case OptionConfigValue::on: list_->process_desired_state_on(*this, operation); break;
    }
}

OptionConfig& OptionConfigList::add_option(OptionCode code, OptionConfigValue desired) {
    auto existing = options_.find(code);
    if (existing != options_.end()) return existing->second;
    // std::map keeps the node in place, so the reference stays valid while initialize_option may
    // write a request; an existing entry returns above with its wanted state unchanged.
    OptionConfig& option = options_.emplace(code, OptionConfig(*this, code, desired)).first->second;
    initialize_option(option);
    return option;
}

void OptionConfigList::execute(const OptionConfig& option, OperationCode operation) {
    // For example, WILL on ECHO appends 255, 251, 1.
    output_.push_back(static_cast<char>(IAC));
    output_.push_back(static_cast<char>(byte_of(operation)));
    output_.push_back(static_cast<char>(byte_of(option.code())));
}

void ServerOptionConfigList::initialize_option(OptionConfig& option) {
    if (option.desired() == OptionConfigValue::on) execute(option, OperationCode::WILL);
}

void ServerOptionConfigList::process_desired_state_on(OptionConfig& option, OperationCode operation) {
    // WILL went out when the option was added: DO is the agreement.
    if (operation == OperationCode::DO) option.set_enabled(true);
}

// Any request about an unwanted option is refused, and enabled stays false.
void ServerOptionConfigList::process_desired_state_off(OptionConfig& option, OperationCode) {
    execute(option, OperationCode::WONT);
}

// An option never configured is granted on DO and refused otherwise.
void ServerOptionConfigList::process_desired_state_undefined(OptionConfig& option, OperationCode operation) {
    if (operation == OperationCode::DO) {
        execute(option, OperationCode::WILL);
        option.set_enabled(true);
    } else {
        execute(option, OperationCode::WONT);
    }
}

void ClientOptionConfigList::process_desired_state_on(OptionConfig& option, OperationCode operation) {
    if (operation == OperationCode::WILL) {
        execute(option, OperationCode::DO);
        option.set_enabled(true);
    } else {
        execute(option, OperationCode::DONT);
    }
}

void ClientOptionConfigList::process_desired_state_off(OptionConfig& option, OperationCode) {
    execute(option, OperationCode::DONT);
}

// On the client side, an unconfigured option is accepted like a wanted one.
void ClientOptionConfigList::process_desired_state_undefined(OptionConfig& option, OperationCode operation) {
    process_desired_state_on(option, operation);
}

void OptionManager::process(const Option& option) {
    // An option never seen before is created as undefined by get_option.
    const bool client_side = option.operation == OperationCode::WILL || option.operation == OperationCode::WONT;
    OptionConfigList& list = client_side ? static_cast<OptionConfigList&>(client_) : server_;
    list.get_option(option.code).process_operation(option.operation);
}

}} // namespace Torvi::Telnet
