/*
 * Opens and drives an SMTP session on POCO's SMTPClientSession. abrir resolves the server and
 * tries each address; with TLS from the first byte it completes the handshake and checks the
 * certificate's name before the greeting. With STARTTLS it upgrades the socket in place and greets
 * again, since the first EHLO answer no longer applies, then logs in by the chosen mechanism only
 * when the latest EHLO answer lists it. Local helpers parse EHLO extension lines and AUTH
 * challenges, and desfazer lets MailJob go on after a refused message.
 */
#include "qel/notificacao/sessao_smtp.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Environment.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/StreamCopier.h>

namespace QEL {

using Poco::Net::SecureStreamSocket;
using Poco::Net::SocketAddress;
using Poco::Net::StreamSocket;

ContaSMTP::Seguranca ContaSMTP::seguranca() const {
    // 0 gives SEM_TLS, 2 STARTTLS, and any other value, such as 1 or 3, TLS.
    if (usar_ssl == 0) return SEM_TLS;
    if (usar_ssl == 2) return STARTTLS;
    return TLS;
}

namespace {

std::string minusculas(std::string texto) {
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texto;
}

// The extension lines of an EHLO answer, in lower case and without the
// status code ("starttls", "auth login cram-md5", ...).
std::vector<std::string> extensoes(const std::string& resposta) {
    std::vector<std::string> linhas;
    std::istringstream in(resposta);
    std::string linha;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        // "250-STARTTLS" and "250 AUTH LOGIN" lose their code and separator; a line of four
        // characters or fewer, like a bare "250 ", is dropped.
        if (linha.size() > 4) linhas.push_back(minusculas(linha.substr(4)));
    }
    return linhas;
}

bool oferece(const std::string& resposta, const std::string& extensao) {
    // Whole-line match: the extension must stand alone on its line.
    for (const std::string& linha : extensoes(resposta))
        if (linha == extensao) return true;
    return false;
}

bool oferece_auth(const std::string& resposta, const std::string& mecanismo) {
    for (const std::string& linha : extensoes(resposta)) {
        // Takes "auth login plain" and the form "auth=login"; "authx" or a bare "auth" is skipped.
        // Mechanisms are then compared word by word.
        if (linha.rfind("auth", 0) != 0 || linha.size() < 5 || (linha[4] != ' ' && linha[4] != '=')) continue;
        std::istringstream palavras(linha.substr(5));
        std::string palavra;
        while (palavras >> palavra)
            if (palavra == mecanismo) return true;
    }
    return false;
}

std::string base64(const std::string& texto) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Line length 0 keeps the encoded text on one line, since each credential must go as a single
    // command line.
    encoder.rdbuf()->setLineLength(0);
    encoder << texto;
    encoder.close();
    return out.str();
}

std::string desafio(const std::string& resposta) {
    // The challenge follows the "334 " code. The decoded text is lower-cased, so "Password:" and
    // "password:" compare alike; a decoding error gives "", which autenticar_login takes as a
    // prompt for the user name.
    if (resposta.size() <= 4) return "";
    std::istringstream in(resposta.substr(4));
    Poco::Base64Decoder decoder(in);
    std::string texto;
    try {
        Poco::StreamCopier::copyToString(decoder, texto);
    } catch (const Poco::Exception&) {
        return "";
    }
    return minusculas(texto);
}

Poco::Net::Context::Ptr contexto_tls() {
    static std::once_flag iniciado;
    // initializeSSL runs once however many sessions open; a new Context is still built on each
    // call.
    std::call_once(iniciado, [] { Poco::Net::initializeSSL(); });
    // The server's chain is checked against the system's CA store (OpenSSL's
    // default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR). STRICT
    // rather than RELAXED: with RELAXED POCO skips the name check for a
    // server on this machine.
    return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", Poco::Net::Context::VERIFY_STRICT, 9, true,
                                  "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
}

// The name check once more, on our side: whatever POCO's settings do, a
// certificate that does not name the configured server is refused.
void conferir_nome(const SecureStreamSocket& socket, const std::string& servidor) {
    // Both refusals throw CertificateValidationException, a kind of SSLException, which
    // MailJob::run treats as final.
    if (!socket.havePeerCertificate())
        throw Poco::Net::CertificateValidationException("o servidor nao apresentou certificado");
    if (!socket.peerCertificate().verify(servidor))
        throw Poco::Net::CertificateValidationException("o certificado do servidor nao corresponde ao nome " +
                                                        servidor);
}

std::vector<SocketAddress> enderecos(const std::string& servidor, int porta) {
    const auto p = static_cast<Poco::UInt16>(porta);
    Poco::Net::IPAddress ip;
    // A literal IP address skips DNS; a name uses every address DNS returns, in that order.
    if (Poco::Net::IPAddress::tryParse(servidor, ip)) return {SocketAddress(ip, p)};
    std::vector<SocketAddress> lista;
    const Poco::Net::HostEntry entrada = Poco::Net::DNS::hostByName(servidor);
    for (const Poco::Net::IPAddress& a : entrada.addresses()) lista.emplace_back(a, p);
    // Throwing on an empty list means conectar always makes at least one attempt.
    if (lista.empty()) throw Poco::Net::NoAddressFoundException(servidor);
    return lista;
}

// Tries each address of the server in turn; the last failure if none
// answers. `criar` makes a fresh unconnected socket for each attempt.
template <typename Socket, typename Criar>
Socket conectar(const ContaSMTP& conta, const Poco::Timespan& limite, Criar criar) {
    std::unique_ptr<Poco::Exception> ultima;
    for (const SocketAddress& endereco : enderecos(conta.servidor, conta.porta)) {
        Socket socket = criar();
        try {
            socket.connect(endereco, limite);
            return socket;
        } catch (const Poco::Net::SSLException&) {
            // The address answered; its certificate or handshake is the
            // problem, and another address of the same name will not mend it.
            throw;
        } catch (const Poco::Exception& e) {
            // clone keeps the exception's dynamic type, so the final rethrow raises the same kind,
            // which MailJob::run handles as transient.
            ultima.reset(e.clone());
        }
    }
    // Reached only after every address failed, so ultima holds the last one's error.
    ultima->rethrow();
    throw Poco::Net::NetException(conta.servidor);  // not reached
}

} // namespace

SessaoSMTP::SessaoSMTP(const StreamSocket& socket) : SMTPClientSession(socket) {}

std::unique_ptr<SessaoSMTP> SessaoSMTP::abrir(const ContaSMTP& conta, LoginMethod metodo, int limite_segundos) {
    const Poco::Timespan limite(limite_segundos, 0);
    std::unique_ptr<SessaoSMTP> sessao;
    if (conta.seguranca() == ContaSMTP::TLS) {
        auto contexto = contexto_tls();
        SecureStreamSocket socket = conectar<SecureStreamSocket>(conta, limite, [&] {
            SecureStreamSocket s(contexto);
            // The configured name, not the address, is given to the TLS layer for its own check.
            s.setPeerHostName(conta.servidor);
            return s;
        });
        // The receive limit is set before completeHandshake so a silent server cannot hold the
        // handshake past it.
        socket.setReceiveTimeout(limite);
        socket.completeHandshake();
        conferir_nome(socket, conta.servidor);
        sessao.reset(new SessaoSMTP(socket));
    } else {
        sessao.reset(new SessaoSMTP(conectar<StreamSocket>(conta, limite, [] { return StreamSocket(); })));
    }
    sessao->setTimeout(limite);
    sessao->open();
    // saudar sends the greeting with this machine's node name, and its answer lists the extensions
    // used below.
    std::string ehlo = sessao->saudar();
    if (conta.seguranca() == ContaSMTP::STARTTLS) {
        sessao->iniciar_tls(ehlo, conta.servidor);
        // After STARTTLS the extension list, AUTH mechanisms above all, may differ, so EHLO goes
        // again and that answer drives the login.
        ehlo = sessao->saudar();
    }
    sessao->autenticar(metodo, ehlo, conta);
    return sessao;
}

std::string SessaoSMTP::saudar() {
    std::string resposta;
    login(Poco::Environment::nodeName(), resposta);
    return resposta;
}

void SessaoSMTP::iniciar_tls(const std::string& extensoes_ehlo, const std::string& servidor) {
    // Never a fallback to plain text: without STARTTLS nothing is sent.
    if (!oferece(extensoes_ehlo, "starttls"))
        throw FalhaSMTPDefinitiva("o servidor " + servidor + " nao oferece STARTTLS (smtp.usar-ssl = 2)");
    std::string resposta;
    const int status = sendCommand("STARTTLS", resposta);
    if (!isPositiveCompletion(status))
        throw Poco::Net::SMTPException("STARTTLS recusado", resposta, status);
    SecureStreamSocket seguro = SecureStreamSocket::attach(socket(), servidor, contexto_tls());
    seguro.setReceiveTimeout(socket().getReceiveTimeout());
    seguro.completeHandshake();
    conferir_nome(seguro, servidor);
    // attach builds TLS over the connected socket; assigning it to socket() makes every later
    // command go encrypted.
    socket() = seguro;
}

void SessaoSMTP::autenticar(LoginMethod metodo, const std::string& extensoes_ehlo, const ContaSMTP& conta) {
    // For SEM_AUTENTICACAO nothing is sent; the mechanism is checked against the EHLO answer from
    // after STARTTLS when that applies.
    switch (metodo) {
    case AUTH_LOGIN:
        if (!oferece_auth(extensoes_ehlo, "login"))
            throw FalhaSMTPDefinitiva("o servidor nao oferece AUTH LOGIN (smtp.metodo-login)");
        autenticar_login(conta.login, conta.senha);
        break;
    case AUTH_CRAM_MD5:
        if (!oferece_auth(extensoes_ehlo, "cram-md5"))
            throw FalhaSMTPDefinitiva("o servidor nao oferece AUTH CRAM-MD5 (smtp.metodo-login)");
        loginUsingCRAMMD5(conta.login, conta.senha);
        break;
    default:
        break;
    }
}

void SessaoSMTP::autenticar_login(const std::string& usuario, const std::string& senha) {
    std::string resposta;
    // Both the first and the second reply must be intermediate (334); only the third, after both
    // credentials, must be a completion.
    int status = sendCommand("AUTH LOGIN", resposta);
    if (!isPositiveIntermediate(status))
        throw Poco::Net::SMTPException("AUTH LOGIN recusado", resposta, status);
    // A prompt that asks for the password gets it; any other the user name,
    // which is what LOGIN servers ask for first.
    const bool senha_primeiro = desafio(resposta).rfind("pass", 0) == 0;
    status = sendCommand(base64(senha_primeiro ? senha : usuario), resposta);
    if (!isPositiveIntermediate(status))
        throw Poco::Net::SMTPException("AUTH LOGIN recusou o usuario", resposta, status);
    status = sendCommand(base64(senha_primeiro ? usuario : senha), resposta);
    if (!isPositiveCompletion(status))
        throw Poco::Net::SMTPException("AUTH LOGIN recusou usuario ou senha", resposta, status);
}

bool SessaoSMTP::desfazer() {
    try {
        std::string resposta;
        // Its result tells run() whether to go on with the next message; any exception, such as a
        // connection already gone, is caught and counts as false.
        return isPositiveCompletion(sendCommand("RSET", resposta));
    } catch (const Poco::Exception&) {
        return false;
    }
}

} // namespace QEL
