#pragma once
// The SMTP conversation of the mail job, on POCO's client session. Included
// only by the mail job's source, so POCO stays out of the other headers.
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/Net/SMTPClientSession.h>

namespace QEL {

// The account settings as they are when a sending starts.
struct ContaSMTP {
    enum Seguranca { SEM_TLS, TLS, STARTTLS };

    std::string servidor;
    int porta = 25;
    int usar_ssl = 0;
    std::string login;
    std::string senha;
    std::string remetente;

    // "smtp.usar-ssl": 0 plain, 2 STARTTLS, any other value TLS from the
    // first byte.
    Seguranca seguranca() const;
};

// A failure that trying again cannot mend: a certificate refused, a server
// that does not offer STARTTLS or the login method asked for.
class FalhaSMTPDefinitiva : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SessaoSMTP : public Poco::Net::SMTPClientSession {
public:
    // Connects to "servidor" (each of its addresses in turn), with the TLS
    // handshake when asked; then reads the greeting, says EHLO, switches to
    // TLS with STARTTLS when asked, and logs in. Every step is bounded by
    // `limite_segundos`. Throws POCO's exceptions (network, SMTP, TLS) or
    // FalhaSMTPDefinitiva.
    static std::unique_ptr<SessaoSMTP> abrir(const ContaSMTP& conta, LoginMethod metodo, int limite_segundos = 30);

    // RSET after a refused message, so the next one starts clean; false
    // when the server no longer answers properly.
    bool desfazer();

private:
    explicit SessaoSMTP(const Poco::Net::StreamSocket& socket);

    // EHLO; the server's answer (its extensions).
    std::string saudar();
    void iniciar_tls(const std::string& extensoes, const std::string& servidor);
    void autenticar(LoginMethod metodo, const std::string& extensoes, const ContaSMTP& conta);
    // AUTH LOGIN sending the user name and the password in the order LOGIN
    // servers ask for them, whatever the wording of their prompts.
    void autenticar_login(const std::string& usuario, const std::string& senha);
};

} // namespace QEL
