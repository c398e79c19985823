#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/cadastro_script": the scripts a client computer can be asked to run.
// One form handler; the hidden "_action" is "create", "edit", "delete"
// (changes: the login and a form of this server are required) or "show"
// (fills the form with one script). A script that a client runs cannot be
// deleted, and line breaks typed in the browser are kept as the shell wants
// them (LF, not CR LF).
class CadastroScript : public Handler {
public:
    explicit CadastroScript(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
