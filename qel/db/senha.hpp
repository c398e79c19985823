#pragma once
#include <string>

// Password hashing for the accounts of the web interface and the console.
// Stored form (self-describing text):
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>"
namespace QEL { namespace DB { namespace Senha {

// Hash of a password with a fresh random salt and the default iteration count.
std::string gerar_hash(const std::string& senha);

// The same with another iteration count (1 to 10,000,000): for stored files
// made by the build's tools, never for an account a user sets.
std::string gerar_hash(const std::string& senha, int iteracoes);

// True when `armazenada` is a hash in the form above and `senha` matches it.
// The comparison of the derived keys runs in constant time. Anything that is
// not such a hash (for example a plain-text password) never matches.
bool verificar(const std::string& armazenada, const std::string& senha);

// True when the text is in the stored form above.
bool eh_hash(const std::string& armazenada);

}}} // namespace QEL::DB::Senha
