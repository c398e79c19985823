#pragma once
#include <string>

#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/cadastro_usuario": the accounts of the web interface and the console,
// and the switch "autentic.req" that makes every page ask for one. The
// hidden "_action" is "create", "edit" (a new password), "delete",
// "autentic" (changes: the login and a form of this server are required) or
// "show".
//
// Passwords are stored only as hashes and never written into a page, not
// even the ones just typed. An account needs a name that is not taken and
// that a login can carry (no ":" and no blanks), and a password; the last
// account cannot be deleted, or nobody could log in again.
class CadastroUsuario : public Handler {
public:
    explicit CadastroUsuario(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// The notice every page shows while the seeded account still has its
// initial password (empty otherwise): the layout's source of notices.
std::string aviso_senha_inicial(Server::Manager& manager);

}}} // namespace QEL::HTTP::Handlers
