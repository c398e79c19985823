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

// The same answer, remembered for a short while after a success so a page
// that asks on every request does not pay a key derivation each time. Only a
// digest of the credentials is kept, and any change of the accounts
// (usuarios_alterados()) forgets every remembered success.
bool autenticar_em_cache(BasicORMapper& mapper, const std::string& usuario, const std::string& senha);

// To be called after any account is added, changed or removed.
void usuarios_alterados();

// How long a success is remembered.
constexpr int segundos_em_cache = 60;

// The account a fresh database is seeded with, and its password.
constexpr const char* conta_inicial = "admin";
constexpr const char* senha_inicial = "tulpo";

// True while an account named conta_inicial still has senha_inicial. Every
// page asks, so the answer is remembered until the accounts change
// (usuarios_alterados()): one key derivation per change, not per page. A
// login as conta_inicial with senha_inicial and this question share that
// derivation: whichever comes first answers the other.
bool senha_inicial_em_uso(BasicORMapper& mapper);

// Replaces the account's stored hash with one of `nova`; the caller dumps
// the record to keep it. Forgets the remembered successes.
void definir_senha(Usuario& conta, const std::string& nova);

} // namespace Credencial
} // namespace Model
}} // namespace QEL::DB
