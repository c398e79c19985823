#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/cadastro_email": where notices of events go (e-mail addresses, mobile
// numbers for SMS and SNMP trap receivers, in one table) and the event types
// each subscribes to. The hidden "_method" is "post" (a new recipient with
// the ticked types) or "delete"; both need the login and a form of this
// server. A new address must be one that the e-mail notifier, the SMS sender
// or the SNMP agent will read as theirs.
class CadastroEmail : public Handler {
public:
    explicit CadastroEmail(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
