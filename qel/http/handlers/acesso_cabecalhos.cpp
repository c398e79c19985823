// The parts of the access rules that read what the client sent (the Origin,
// Referer and Host headers, the form token, Basic credentials) without
// touching the server: kept apart so they can be exercised on any bytes.
#include "qel/http/handlers/acesso.hpp"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace QEL { namespace HTTP { namespace Handlers { namespace Acesso {

// Name of the form field that carries the change token made by Token::gerar.
const char* const campo_token = "token_alteracao";

namespace {

// Writes each byte as two lower-case hex digits, high half first. For example, byte 171 gives 171
// >> 4 = 10 → 'a' and 171 & 15 = 11 → 'b', so "ab". The output is always 2 * n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digitos[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        texto += digitos[bytes[i] >> 4];
        texto += digitos[bytes[i] & 15];
    }
    return texto;
}

std::string minusculas(std::string texto) {
    // The cast to unsigned char keeps bytes at or above 0x80 from reaching tolower as negative
    // values.
    for (char& c : texto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return texto;
}

bool so_digitos(const std::string& texto) {
    // An empty text counts as not numeric, so an empty port or expiry is refused here rather than
    // handed to stoi or stoll.
    if (texto.empty()) return false;
    for (char c : texto)
        if (c < '0' || c > '9') return false;
    return true;
}

// "host:port" of an authority ("host", "host:port", "[v6]", "[v6]:port"),
// lower case, with `porta_padrao` when it names none; empty when it is not
// one (user information, a bad port, nothing at all).
std::string normalizar_autoridade(const std::string& autoridade, const char* porta_padrao) {
    if (autoridade.empty() || autoridade.find('@') != std::string::npos) return std::string();
    std::string host, porta;
    // A bracketed IPv6 host keeps its brackets, and only ":port" may follow the ']'. For example,
    // "[::1]:8080" gives host "[::1]" and port "8080", while "[::1]x" is refused.
    if (autoridade[0] == '[') {
        const auto fim = autoridade.find(']');
        if (fim == std::string::npos) return std::string();
        host = autoridade.substr(0, fim + 1);
        const std::string resto = autoridade.substr(fim + 1);
        if (!resto.empty()) {
            if (resto[0] != ':') return std::string();
            porta = resto.substr(1);
        }
    } else {
        // The last colon splits host from port. With no colon, substr(0, npos) keeps the whole
        // text as host. A host that still holds a colon (a bare IPv6 such as "::1") is refused,
        // since its port could not be told apart.
        const auto dois_pontos = autoridade.rfind(':');
        host = autoridade.substr(0, dois_pontos);
        if (dois_pontos != std::string::npos) porta = autoridade.substr(dois_pontos + 1);
        if (host.find(':') != std::string::npos) return std::string();
    }
    if (host.empty()) return std::string();
    if (porta.empty()) porta = porta_padrao;
    // At most five digits keeps std::stoi within int range. Traced: "Example.COM:080" → host
    // "example.com", port 80 → "example.com:80".
    if (!so_digitos(porta) || porta.size() > 5) return std::string();
    // "080" and "80" are the same port.
    return minusculas(host) + ":" + std::to_string(std::stoi(porta));
}

// The normalised authority of an absolute http or https URL; empty for
// anything else ("null", a relative reference, another scheme).
std::string autoridade_da_url(const std::string& url) {
    const auto separador = url.find("://");
    if (separador == std::string::npos) return std::string();
    const std::string esquema = minusculas(url.substr(0, separador));
    const char* porta_padrao;
    if (esquema == "http")
        porta_padrao = "80";
    else if (esquema == "https")
        porta_padrao = "443";
    else
        return std::string();
    const auto inicio = separador + 3;
    const auto fim = url.find_first_of("/?#", inicio);
    return normalizar_autoridade(url.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio),
                                 porta_padrao);
}

std::string assinatura(const std::string& segredo, const std::string& chave, const std::string& expira) {
    // The newline separates key from expiry in the signed data. HMAC-SHA256 gives 32 bytes, so the
    // signature is 64 hex characters. A failure throws rather than returning an empty signature.
    const std::string dados = chave + "\n" + expira;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (!HMAC(EVP_sha256(), segredo.data(), static_cast<int>(segredo.size()),
              reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), mac, &tamanho))
        throw std::runtime_error("Acesso: falha ao calcular o HMAC do token");
    return hex(mac, tamanho);
}

} // namespace

std::string chave_cliente(const Poco::Net::IPAddress& endereco) {
    if (endereco.family() == Poco::Net::IPAddress::IPv4) return endereco.toString();
    const auto* bytes = static_cast<const unsigned char*>(endereco.addr());
    if (endereco.isIPv4Mapped()) {
        char texto[16];
        std::snprintf(texto, sizeof texto, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return texto;
    }
    return hex(bytes, 8) + "/64";
}

Origem origem(const std::string& origin, const std::string& referer, const std::string& host) {
    // Origin wins when present, and Referer is used only when Origin is empty.
    const std::string& fonte = origin.empty() ? referer : origin;
    if (fonte.empty()) return Origem::ausente;
    // This server speaks plain HTTP: a Host without a port means port 80.
    const std::string propria = normalizar_autoridade(host, "80");
    const std::string dela = autoridade_da_url(fonte);
    return !propria.empty() && dela == propria ? Origem::propria : Origem::alheia;
}

std::string Token::gerar(const std::string& chave, std::time_t agora) const {
    // The token is "<expiry in seconds>.<64 hex digits>", where expiry = agora + validade.
    const std::string expira = std::to_string(static_cast<long long>(agora + validade));
    return expira + "." + assinatura(segredo_, chave, expira);
}

bool Token::valido(const std::string& token, const std::string& chave, std::time_t agora) const {
    const auto ponto = token.find('.');
    if (ponto == std::string::npos) return false;
    const std::string expira = token.substr(0, ponto);
    const std::string mac = token.substr(ponto + 1);
    // Twelve digits at most keeps std::stoll far from overflow; a token with no '.' or a
    // non-numeric expiry is refused before any HMAC is computed.
    if (!so_digitos(expira) || expira.size() > 12) return false;
    const long long quando = std::stoll(expira);
    // Expired, or dated further ahead than this process ever dates one.
    if (quando < agora || quando > agora + validade) return false;
    const std::string esperado = assinatura(segredo_, chave, expira);
    // The length test comes first because CRYPTO_memcmp compares a fixed count of bytes. It takes
    // the same time whatever the bytes hold.
    return mac.size() == esperado.size() && CRYPTO_memcmp(mac.data(), esperado.data(), mac.size()) == 0;
}

const Token& Token::do_processo() {
    // The function-local static makes the secret once per process, on the first call, with
    // thread-safe initialisation. Tokens therefore stop validating after a restart. If RAND_bytes
    // fails, the exception leaves the static uninitialised, and the next call tries again.
    static const Token token([] {
        unsigned char segredo[32];
        if (RAND_bytes(segredo, sizeof segredo) != 1)
            throw std::runtime_error("Acesso: gerador aleatorio indisponivel para o segredo dos tokens");
        return std::string(reinterpret_cast<const char*>(segredo), sizeof segredo);
    }());
    return token;
}

bool ler_basic(const std::string& esquema, const std::string& info, std::string& usuario, std::string& senha) {
    // The scheme name is compared without regard to case, so "basic" is accepted too.
    if (Poco::icompare(esquema, "Basic") != 0) return false;
    std::istringstream codificado(info);
    Poco::Base64Decoder decoder(codificado);
    std::string palavra;
    try {
        decoder >> palavra;
    } catch (const Poco::Exception&) {
        return false;  // not Base64
    }
    // The split is at the first colon, so a user name cannot hold one but a password can:
    // "ana:a:b" → user "ana", password "a:b".
    const auto dois_pontos = palavra.find(':');
    if (dois_pontos == std::string::npos) return false;
    usuario = palavra.substr(0, dois_pontos);
    senha = palavra.substr(dois_pontos + 1);
    return true;
}

}}}} // namespace QEL::HTTP::Handlers::Acesso
