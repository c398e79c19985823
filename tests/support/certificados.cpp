/*
 * Makes certificates and keys for tests as PEM files. gerar_ca writes a self-signed CA;
 * gerar_certificado reads such a CA back from its files and writes a server certificate for one
 * DNS name signed by it. Both take a new P-256 key, fill the common fields in esboco, add
 * extensions through a context that names the issuer, sign with SHA-256 and write certificate and
 * key. Every OpenSSL failure becomes a runtime_error carrying the first queued OpenSSL error text.
 */
#include "support/certificados.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qeltest {

namespace {

// One deleter overloaded for each handle type, so all the unique_ptr aliases share it.
struct Liberar {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Chave = std::unique_ptr<EVP_PKEY, Liberar>;
using Certificado = std::unique_ptr<X509, Liberar>;

[[noreturn]] void falha(const std::string& o_que) {
    char erro[256] = "";
    // Takes the oldest queued OpenSSL error; with none queued, only the step's name is reported.
    ERR_error_string_n(ERR_get_error(), erro, sizeof erro);
    throw std::runtime_error("certificado de teste: " + o_que + " falhou: " + erro);
}

void exigir(bool ok, const std::string& o_que) {
    if (!ok) falha(o_que);
}

std::unique_ptr<std::FILE, Liberar> abrir(const std::string& caminho, const char* modo) {
    // Returned by value: in gravar the file lives only until the end of the full expression, so it
    // is closed and flushed right after the write.
    std::unique_ptr<std::FILE, Liberar> f(std::fopen(caminho.c_str(), modo));
    if (!f) throw std::runtime_error("certificado de teste: abrir " + caminho + " falhou");
    return f;
}

Chave nova_chave() {
    Chave chave(EVP_EC_gen("P-256"));
    exigir(chave != nullptr, "gerar a chave P-256");
    return chave;
}

void estender(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    // The context names issuer and subject so that "hash" and "keyid" values can be worked out
    // from their keys.
    X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Liberar> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor));
    exigir(ext && X509_add_ext(cert, ext.get(), -1) == 1, std::string("a extensão ") + OBJ_nid2sn(nid));
}

// A certificate for `chave` named `nome`, before its extensions and signature.
Certificado esboco(EVP_PKEY* chave, const std::string& nome) {
    // Serial numbers are unique only within one process, counting 1, 2, 3 across both kinds of
    // certificate.
    static std::atomic<long> serie{1};
    Certificado cert(X509_new());
    // Version value 2 means X.509 v3. The certificate is valid from 60 s before now until two days
    // later, and a length of -1 makes OpenSSL measure the name itself.
    exigir(cert && X509_set_version(cert.get(), 2) == 1 &&
               ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serie++) == 1 &&
               X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) &&
               X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) &&
               X509_set_pubkey(cert.get(), chave) == 1 &&
               X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(nome.c_str()), -1, -1, 0) == 1,
           "montar o certificado de " + nome);
    return cert;
}

void gravar(X509* cert, EVP_PKEY* chave, const std::string& certificado, const std::string& arquivo_chave) {
    exigir(PEM_write_X509(abrir(certificado, "w").get(), cert) == 1, "gravar " + certificado);
    exigir(PEM_write_PrivateKey(abrir(arquivo_chave, "w").get(), chave, nullptr, nullptr, 0, nullptr, nullptr) == 1,
           "gravar " + arquivo_chave);
}

} // namespace

void gerar_ca(const std::string& certificado, const std::string& chave, const std::string& nome) {
    Chave k = nova_chave();
    Certificado cert = esboco(k.get(), nome);
    // Issuer and subject are the same name, and the certificate is its own issuer in each
    // extension context.
    exigir(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1, "o emissor de " + nome);
    // CA:TRUE together with keyCertSign is what lets this certificate sign others.
    estender(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    estender(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // The subject key identifier is what authority_key_identifier copies in the certificates it
    // signs.
    estender(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    exigir(X509_sign(cert.get(), k.get(), EVP_sha256()) > 0, "assinar " + nome);
    gravar(cert.get(), k.get(), certificado, chave);
}

void gerar_certificado(const std::string& certificado, const std::string& chave, const std::string& dns,
                       const std::string& ca_certificado, const std::string& ca_chave) {
    // abrir throws if a file is missing; a file that does not parse gives null and fails through
    // exigir.
    Certificado ca(PEM_read_X509(abrir(ca_certificado, "r").get(), nullptr, nullptr, nullptr));
    exigir(ca != nullptr, "ler " + ca_certificado);
    Chave chave_ca(PEM_read_PrivateKey(abrir(ca_chave, "r").get(), nullptr, nullptr, nullptr));
    exigir(chave_ca != nullptr, "ler " + ca_chave);

    Chave k = nova_chave();
    Certificado cert = esboco(k.get(), dns);
    exigir(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1, "o emissor de " + dns);
    estender(cert.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
    // The DNS name goes in subjectAltName as well as the CN.
    estender(cert.get(), ca.get(), NID_subject_alt_name, ("DNS:" + dns).c_str());
    estender(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
    // "keyid" copies the CA's subject key identifier, which links this certificate to its issuer.
    estender(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    // Signed with the CA's private key, while the new key k is the one written beside the
    // certificate.
    exigir(X509_sign(cert.get(), chave_ca.get(), EVP_sha256()) > 0, "assinar " + dns);
    gravar(cert.get(), k.get(), certificado, chave);
}

} // namespace qeltest
