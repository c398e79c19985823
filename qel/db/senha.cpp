#include "qel/db/senha.hpp"

// The derivation below runs on OpenSSL's SHA-256 context functions, which
// OpenSSL 3 keeps but marks as superseded by the EVP interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace QEL { namespace DB { namespace Senha {

namespace {

const std::string prefixo = "pbkdf2-sha256$";

// Some tens of milliseconds per check here: slow enough to make guessing
// stolen hashes expensive, fast enough for a login on every request.
constexpr int iteracoes_padrao = 100000;
// Counts outside this range are not ours; a huge one would let a tampered
// row stall every login.
constexpr long iteracoes_maximas = 10000000;
constexpr std::size_t tamanho_sal = 16;
constexpr std::size_t tamanho_chave = 32;

using Bytes = std::vector<unsigned char>;

const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string codificar_base64(const Bytes& dados)
{
    std::string texto;
    texto.reserve((dados.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < dados.size(); i += 3) {
        const std::size_t resto = dados.size() - i;
        unsigned long bloco = static_cast<unsigned long>(dados[i]) << 16;
        if (resto > 1)
            bloco |= static_cast<unsigned long>(dados[i + 1]) << 8;
        if (resto > 2)
            bloco |= dados[i + 2];
        texto += alfabeto[(bloco >> 18) & 0x3f];
        texto += alfabeto[(bloco >> 12) & 0x3f];
        texto += resto > 1 ? alfabeto[(bloco >> 6) & 0x3f] : '=';
        texto += resto > 2 ? alfabeto[bloco & 0x3f] : '=';
    }
    return texto;
}

int valor_base64(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict: padded to a multiple of four, padding only at the end, no other
// characters. Returns false for anything else.
bool decodificar_base64(const std::string& texto, Bytes& dados)
{
    if (texto.empty() || texto.size() % 4 != 0)
        return false;
    std::size_t enchimento = 0;
    if (texto[texto.size() - 1] == '=')
        enchimento = texto[texto.size() - 2] == '=' ? 2 : 1;
    dados.clear();
    for (std::size_t i = 0; i < texto.size(); i += 4) {
        const bool ultimo = i + 4 == texto.size();
        unsigned long bloco = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = texto[i + j];
            int valor;
            if (ultimo && j >= 4 - enchimento) {
                if (c != '=')
                    return false;
                valor = 0;
            } else {
                valor = valor_base64(c);
                if (valor < 0)
                    return false;
            }
            bloco = (bloco << 6) | static_cast<unsigned long>(valor);
        }
        dados.push_back(static_cast<unsigned char>(bloco >> 16));
        if (!ultimo || enchimento < 2)
            dados.push_back(static_cast<unsigned char>(bloco >> 8));
        if (!ultimo || enchimento < 1)
            dados.push_back(static_cast<unsigned char>(bloco));
    }
    return true;
}

struct HashArmazenado {
    int iteracoes = 0;
    Bytes sal;
    Bytes chave;
};

// Decimal digits only, no sign, no leading zero, within range.
bool ler_iteracoes(const std::string& texto, int& iteracoes)
{
    if (texto.empty() || texto.size() > 8 || texto[0] == '0')
        return false;
    long valor = 0;
    for (char c : texto) {
        if (c < '0' || c > '9')
            return false;
        valor = valor * 10 + (c - '0');
    }
    if (valor < 1 || valor > iteracoes_maximas)
        return false;
    iteracoes = static_cast<int>(valor);
    return true;
}

bool ler_hash(const std::string& armazenada, HashArmazenado& hash)
{
    if (armazenada.compare(0, prefixo.size(), prefixo) != 0)
        return false;
    const std::size_t inicio_sal = armazenada.find('$', prefixo.size());
    if (inicio_sal == std::string::npos)
        return false;
    const std::size_t inicio_chave = armazenada.find('$', inicio_sal + 1);
    if (inicio_chave == std::string::npos)
        return false;
    const std::string iteracoes = armazenada.substr(prefixo.size(), inicio_sal - prefixo.size());
    const std::string sal = armazenada.substr(inicio_sal + 1, inicio_chave - inicio_sal - 1);
    const std::string chave = armazenada.substr(inicio_chave + 1);
    return ler_iteracoes(iteracoes, hash.iteracoes) && decodificar_base64(sal, hash.sal)
        && decodificar_base64(chave, hash.chave) && hash.chave.size() == tamanho_chave;
}

// PBKDF2-HMAC-SHA256 (RFC 8018), the same keys as OpenSSL's
// PKCS5_PBKDF2_HMAC in a third to a half of its time: HMAC's inner and outer
// states after the padded key are computed once and copied for each of the
// iterations, where the EVP interface builds and frees a context per step.
// The iterations stay what makes a guess expensive; the time saved is only
// the overhead around them.
bool derivar(const std::string& senha, const Bytes& sal, int iteracoes, Bytes& chave)
{
    if (iteracoes < 1)
        return false;
    unsigned char bloco_chave[SHA256_CBLOCK] = {};
    if (senha.size() > sizeof bloco_chave)
        SHA256(reinterpret_cast<const unsigned char*>(senha.data()), senha.size(), bloco_chave);
    else if (!senha.empty())
        std::memcpy(bloco_chave, senha.data(), senha.size());
    unsigned char ipad[SHA256_CBLOCK], opad[SHA256_CBLOCK];
    for (std::size_t i = 0; i < sizeof bloco_chave; ++i) {
        ipad[i] = static_cast<unsigned char>(bloco_chave[i] ^ 0x36);
        opad[i] = static_cast<unsigned char>(bloco_chave[i] ^ 0x5c);
    }
    SHA256_CTX interno, externo, ctx;
    bool ok = SHA256_Init(&interno) == 1 && SHA256_Update(&interno, ipad, sizeof ipad) == 1
        && SHA256_Init(&externo) == 1 && SHA256_Update(&externo, opad, sizeof opad) == 1;

    unsigned char u[SHA256_DIGEST_LENGTH];
    unsigned char t[SHA256_DIGEST_LENGTH];
    std::size_t feito = 0;
    for (std::uint32_t indice = 1; ok && feito < chave.size(); ++indice) {
        const unsigned char indice_be[4] = {static_cast<unsigned char>(indice >> 24),
                                            static_cast<unsigned char>(indice >> 16),
                                            static_cast<unsigned char>(indice >> 8),
                                            static_cast<unsigned char>(indice)};
        // U1 = HMAC(senha, sal || INT(indice)); T = U1 ^ U2 ^ ... ^ Uc.
        ctx = interno;
        ok = SHA256_Update(&ctx, sal.data(), sal.size()) == 1
            && SHA256_Update(&ctx, indice_be, sizeof indice_be) == 1 && SHA256_Final(u, &ctx) == 1;
        ctx = externo;
        ok = ok && SHA256_Update(&ctx, u, sizeof u) == 1 && SHA256_Final(u, &ctx) == 1;
        std::memcpy(t, u, sizeof t);
        for (int i = 1; ok && i < iteracoes; ++i) {
            ctx = interno;
            ok = SHA256_Update(&ctx, u, sizeof u) == 1 && SHA256_Final(u, &ctx) == 1;
            ctx = externo;
            ok = ok && SHA256_Update(&ctx, u, sizeof u) == 1 && SHA256_Final(u, &ctx) == 1;
            for (std::size_t j = 0; j < sizeof t; ++j)
                t[j] ^= u[j];
        }
        const std::size_t parte = std::min(sizeof t, chave.size() - feito);
        std::memcpy(chave.data() + feito, t, parte);
        feito += parte;
    }
    OPENSSL_cleanse(bloco_chave, sizeof bloco_chave);
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    OPENSSL_cleanse(&interno, sizeof interno);
    OPENSSL_cleanse(&externo, sizeof externo);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return ok;
}

} // namespace

std::string gerar_hash(const std::string& senha)
{
    return gerar_hash(senha, iteracoes_padrao);
}

std::string gerar_hash(const std::string& senha, int iteracoes)
{
    if (iteracoes < 1 || iteracoes > iteracoes_maximas)
        throw std::invalid_argument("Senha: numero de iteracoes fora de 1 a 10000000");
    Bytes sal(tamanho_sal);
    if (RAND_bytes(sal.data(), static_cast<int>(sal.size())) != 1)
        throw std::runtime_error("Senha: gerador aleatorio indisponivel");
    Bytes chave(tamanho_chave);
    if (!derivar(senha, sal, iteracoes, chave))
        throw std::runtime_error("Senha: falha ao derivar a chave");
    return prefixo + std::to_string(iteracoes) + "$" + codificar_base64(sal) + "$"
        + codificar_base64(chave);
}

bool verificar(const std::string& armazenada, const std::string& senha)
{
    HashArmazenado hash;
    if (!ler_hash(armazenada, hash))
        return false;
    Bytes chave(hash.chave.size());
    if (!derivar(senha, hash.sal, hash.iteracoes, chave))
        return false;
    return CRYPTO_memcmp(chave.data(), hash.chave.data(), chave.size()) == 0;
}

bool eh_hash(const std::string& armazenada)
{
    HashArmazenado hash;
    return ler_hash(armazenada, hash);
}

}}} // namespace QEL::DB::Senha
