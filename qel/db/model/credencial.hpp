#pragma once
#include <string>

namespace QEL { namespace DB {
class BasicORMapper;
namespace Model {
class Usuario;

// Login and password change for every front end (web pages, console).
// Passwords are kept only as salted hashes (QEL::DB::Senha).
namespace Credencial {

// True when an account named `usuario` exists and `senha` matches its stored
// hash. The name travels as a bound parameter, never inside the SQL text. A
// stored value that is not a hash never matches.
bool autenticar(BasicORMapper& mapper, const std::string& usuario, const std::string& senha);

// Replaces the account's stored hash with one of `nova`; the caller dumps
// the record to keep it.
void definir_senha(Usuario& conta, const std::string& nova);

} // namespace Credencial
} // namespace Model
}} // namespace QEL::DB
