#pragma once
#include <map>
#include <string>

#include "torvi/telnet/codes.hpp"
#include "torvi/telnet/state_machine.hpp"

// Option negotiation (RFC 855): what each side of the connection should do
// about each option, and the fixed policy by which requests are answered.
namespace Torvi { namespace Telnet {

// The wanted state of an option.
enum class OptionConfigValue { undefined = 0, off = 1, on = 2 };

class OptionConfigList;

// One option of one side: what is wanted, and whether it was agreed on.
class OptionConfig {
public:
    OptionConfig(OptionConfigList& list, OptionCode code, OptionConfigValue desired)
        : list_(&list), code_(code), desired_(desired) {}

    OptionCode code() const { return code_; }
    OptionConfigValue desired() const { return desired_; }
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }

    // Answers a request about this option through its list's handler for
    // the wanted state.
    void process_operation(OperationCode operation);

private:
    OptionConfigList* list_;
    OptionCode code_;
    OptionConfigValue desired_;
    bool enabled_ = false;
};

// The options of one side of the connection. Replies are appended to the
// output buffer given at construction, three bytes each.
class OptionConfigList {
public:
    explicit OptionConfigList(std::string& output) : output_(output) {}
    virtual ~OptionConfigList() = default;
    OptionConfigList(const OptionConfigList&) = delete;
    OptionConfigList& operator=(const OptionConfigList&) = delete;

    // The option's configuration; a new one gets the wanted state and is
    // initialised (which may send a request). An existing one is kept as it
    // is.
    OptionConfig& add_option(OptionCode code, OptionConfigValue desired);
    // The option's configuration, created as "undefined" when it is new.
    OptionConfig& get_option(OptionCode code) { return add_option(code, OptionConfigValue::undefined); }
    // Whether the option was agreed on (false for one never added).
    bool enabled(OptionCode code) const {
        const auto option = options_.find(code);
        return option != options_.end() && option->second.enabled();
    }
    // Writes IAC, the verb and the option.
    void execute(const OptionConfig& option, OperationCode operation);

    virtual void process_desired_state_undefined(OptionConfig& option, OperationCode operation) = 0;
    virtual void process_desired_state_off(OptionConfig& option, OperationCode operation) = 0;
    virtual void process_desired_state_on(OptionConfig& option, OperationCode operation) = 0;

protected:
    virtual void initialize_option(OptionConfig& option) {}

private:
    std::map<OptionCode, OptionConfig> options_;
    std::string& output_;
};

// Options the server itself performs; the client asks with DO and DONT.
// An option wanted "on" is offered (WILL) as soon as it is added.
class ServerOptionConfigList final : public OptionConfigList {
public:
    using OptionConfigList::OptionConfigList;
    void process_desired_state_undefined(OptionConfig& option, OperationCode operation) override;
    void process_desired_state_off(OptionConfig& option, OperationCode operation) override;
    void process_desired_state_on(OptionConfig& option, OperationCode operation) override;

protected:
    void initialize_option(OptionConfig& option) override;
};

// Options the client performs; the client offers with WILL and WONT.
class ClientOptionConfigList final : public OptionConfigList {
public:
    using OptionConfigList::OptionConfigList;
    void process_desired_state_undefined(OptionConfig& option, OperationCode operation) override;
    void process_desired_state_off(OptionConfig& option, OperationCode operation) override;
    void process_desired_state_on(OptionConfig& option, OperationCode operation) override;
};

// Both sides' lists; routes each request to the side it is about.
class OptionManager {
public:
    explicit OptionManager(std::string& output) : client_(output), server_(output) {}

    ClientOptionConfigList& client() { return client_; }
    ServerOptionConfigList& server() { return server_; }
    const ClientOptionConfigList& client() const { return client_; }
    const ServerOptionConfigList& server() const { return server_; }

    // WILL and WONT concern the client's options, DO and DONT the server's.
    void process(const Option& option);

private:
    ClientOptionConfigList client_;
    ServerOptionConfigList server_;
};

}} // namespace Torvi::Telnet
