#pragma once
// Test certificates made in-process with OpenSSL: P-256 keys, a CA and
// certificates it signs, written as PEM files. Valid from a minute ago for
// two days.
#include <string>

namespace qeltest {

// A self-signed CA certificate (basic constraints CA:TRUE) for `nome`, the
// subject's common name. Throws std::runtime_error saying what failed.
void gerar_ca(const std::string& certificado, const std::string& chave, const std::string& nome);

// A server certificate for the host name `dns` (common name and subject
// alternative name), signed by the CA of `ca_certificado`/`ca_chave`.
void gerar_certificado(const std::string& certificado, const std::string& chave, const std::string& dns,
                       const std::string& ca_certificado, const std::string& ca_chave);

} // namespace qeltest
