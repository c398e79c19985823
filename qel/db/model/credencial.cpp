#include "qel/db/model/credencial.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <openssl/sha.h>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/usuario.hpp"
#include "qel/db/senha.hpp"

namespace QEL { namespace DB { namespace Model { namespace Credencial {

namespace {

const std::string& hash_de_referencia() {
    static const std::string hash = Senha::gerar_hash("conta inexistente");
    return hash;
}

} // namespace

bool autenticar(BasicORMapper& mapper, const std::string& usuario, const std::string& senha) {
    std::vector<Usuario> contas;
    mapper.load(contas, Conditions()("usuario", usuario));
    // Names are not unique in the table; any account of that name whose
    // password matches lets the user in.
    bool ok = false;
    for (const Usuario& conta : contas)
        if (Senha::verificar(conta.senha.value(), senha)) ok = true;
    // An unknown name costs one derivation too, so the time of a refusal
    // does not tell which account names exist.
    if (contas.empty()) Senha::verificar(hash_de_referencia(), senha);
    return ok;
}

namespace {

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> validade;  // digest -> expiry
    // Bumped by every change of the accounts: a check that began before a
    // change must not remember its answer after it.
    unsigned long geracao = 0;
    // senha_inicial_em_uso() of generation `geracao_senha_inicial`.
    bool senha_inicial = false;
    unsigned long geracao_senha_inicial = ~0ul;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::string digest(const std::string& usuario, const std::string& senha) {
    std::string data = usuario;
    data.push_back('\0');
    data += senha;
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

} // namespace

bool autenticar_em_cache(BasicORMapper& mapper, const std::string& usuario, const std::string& senha) {
    const std::string chave = digest(usuario, senha);
    const auto agora = std::chrono::steady_clock::now();
    unsigned long geracao;
    {
        std::lock_guard<std::mutex> lock(cache().mutex);
        geracao = cache().geracao;
        auto it = cache().validade.find(chave);
        if (it != cache().validade.end()) {
            if (it->second > agora) return true;
            cache().validade.erase(it);
        }
    }
    const bool ok = autenticar(mapper, usuario, senha);
    std::lock_guard<std::mutex> lock(cache().mutex);
    if (cache().geracao != geracao) return ok;
    if (ok) cache().validade[chave] = agora + std::chrono::seconds(segundos_em_cache);
    // The factory login answers senha_inicial_em_uso() too: the same
    // accounts, the same password, the same derivation.
    if (usuario == conta_inicial && senha == senha_inicial) {
        cache().senha_inicial = ok;
        cache().geracao_senha_inicial = geracao;
    }
    return ok;
}

bool senha_inicial_em_uso(BasicORMapper& mapper) {
    unsigned long geracao;
    {
        std::lock_guard<std::mutex> lock(cache().mutex);
        if (cache().geracao_senha_inicial == cache().geracao) return cache().senha_inicial;
        geracao = cache().geracao;
    }
    std::vector<Usuario> contas;
    mapper.load(contas, Conditions()("usuario", std::string(conta_inicial)));
    bool em_uso = false;
    for (const Usuario& conta : contas)
        if (!conta.senha.is_null() && Senha::verificar(conta.senha.value(), senha_inicial)) em_uso = true;
    std::lock_guard<std::mutex> lock(cache().mutex);
    if (cache().geracao == geracao) {
        cache().senha_inicial = em_uso;
        cache().geracao_senha_inicial = geracao;
        // And it answers the factory login, which then costs no derivation.
        if (em_uso)
            cache().validade[digest(conta_inicial, senha_inicial)] =
                std::chrono::steady_clock::now() + std::chrono::seconds(segundos_em_cache);
    }
    return em_uso;
}

void usuarios_alterados() {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().validade.clear();
    ++cache().geracao;
}

void definir_senha(Usuario& conta, const std::string& nova) {
    conta.senha = Senha::gerar_hash(nova);
    usuarios_alterados();
}

}}}} // namespace QEL::DB::Model::Credencial
