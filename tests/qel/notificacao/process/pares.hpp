#pragma once
// The real peers of the notification tests: a test CA made with OpenSSL, the
// SMTP server of tests/support/servidor_smtp.py (aiosmtpd) and the GSM modem
// simulator, each a process of the test; and standard error captured while
// notifiers run inside the test process.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/certificados.hpp"
#include "support/hex.hpp"
#include "support/process.hpp"

namespace qeltest {

using namespace std::chrono_literals;

// A CA of the test and certificates signed by it: "localhost" (the name the
// tests give as smtp.servidor), a certificate for another name, and one for
// "localhost" from a second CA that nobody trusts.
class CaTeste {
public:
    explicit CaTeste(std::string dir) : dir_(std::move(dir)) {}

    ::testing::AssertionResult gerar() {
        auto r = autoridade("ca");
        if (r) r = autoridade("outra-ca");
        if (r) r = certificado("servidor", "localhost", "ca");
        if (r) r = certificado("nome-errado", "smtp.exemplo.invalid", "ca");
        if (r) r = certificado("ca-desconhecida", "localhost", "outra-ca");
        return r;
    }

    // For SSL_CERT_FILE: the store the client trusts.
    std::string ca() const { return arquivo("ca.pem"); }
    std::string cert(const std::string& nome) const { return arquivo(nome + ".pem"); }
    std::string chave(const std::string& nome) const { return arquivo(nome + ".key"); }

private:
    std::string arquivo(const std::string& nome) const { return dir_ + "/" + nome; }

    ::testing::AssertionResult autoridade(const std::string& nome) {
        return feito([&] { gerar_ca(cert(nome), chave(nome), "QEL teste " + nome); });
    }

    ::testing::AssertionResult certificado(const std::string& nome, const std::string& dns, const std::string& ca) {
        return feito([&] { gerar_certificado(cert(nome), chave(nome), dns, cert(ca), chave(ca)); });
    }

    template <typename F>
    static ::testing::AssertionResult feito(F&& f) {
        try {
            f();
            return ::testing::AssertionSuccess();
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << e.what();
        }
    }

    std::string dir_;
};

inline std::vector<Poco::JSON::Object::Ptr> ler_jsonl(const std::string& caminho) {
    std::vector<Poco::JSON::Object::Ptr> itens;
    std::istringstream in(read_file(caminho));
    std::string linha;
    // Only whole lines: the server may be writing the last one.
    while (std::getline(in, linha) && !in.eof()) {
        Poco::JSON::Parser parser;
        itens.push_back(parser.parse(linha).extract<Poco::JSON::Object::Ptr>());
    }
    return itens;
}

// One message as the SMTP server received it.
struct Recebida {
    int sessao = 0;
    bool tls = false;
    std::string autenticado;  // "" without authentication
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string assunto;  // decoded, UTF-8
    std::string para;
    std::string content_type, charset, cte;
    std::string corpo;  // ISO-8859-1 bytes after quoted-printable decoding
};

class ServidorSMTP {
public:
    static constexpr int porta = 2525;

    // `args`: --modo, --cert/--chave, --auth, --usuario/--senha, --recusar...
    ServidorSMTP(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
        std::vector<std::string> argv = {"/usr/bin/python3", SERVIDOR_SMTP_PY, "--porta", std::to_string(porta),
                                         "--dir", dir_};
        argv.insert(argv.end(), args.begin(), args.end());
        // The unbuffered interpreter tells "pronto" at once.
        processo_ = std::make_unique<Process>(argv, std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}});
    }

    bool pronto() {
        return wait_for([&] { return processo_->out().find("pronto") != std::string::npos || !processo_->running(); },
                        20s) &&
               processo_->running();
    }

    void parar() {
        processo_->signal(SIGTERM);
        processo_->wait(10s);
    }

    std::vector<Poco::JSON::Object::Ptr> eventos(const std::string& tipo) const {
        std::vector<Poco::JSON::Object::Ptr> saida;
        for (const auto& e : ler_jsonl(dir_ + "/eventos.jsonl"))
            if (e->getValue<std::string>("evento") == tipo) saida.push_back(e);
        return saida;
    }

    std::vector<Recebida> mensagens() const {
        std::vector<Recebida> saida;
        for (const auto& e : eventos("mensagem")) {
            Recebida r;
            r.sessao = e->getValue<int>("sessao");
            r.tls = e->getValue<bool>("tls");
            if (!e->isNull("autenticado")) r.autenticado = e->getValue<std::string>("autenticado");
            r.mail_from = e->getValue<std::string>("mail_from");
            for (const auto& v : *e->getArray("rcpt_tos")) r.rcpt_tos.push_back(v.convert<std::string>());
            r.assunto = e->isNull("assunto") ? "" : e->getValue<std::string>("assunto");
            r.para = e->isNull("para") ? "" : e->getValue<std::string>("para");
            r.content_type = e->getValue<std::string>("content_type");
            r.charset = e->isNull("charset") ? "" : e->getValue<std::string>("charset");
            r.cte = e->isNull("cte") ? "" : e->getValue<std::string>("cte");
            r.corpo = bytes_from_packed_hex(e->getValue<std::string>("corpo_hex"));
            saida.push_back(r);
        }
        return saida;
    }

    bool esperar_mensagens(std::size_t n, std::chrono::milliseconds limite = 20s) const {
        return wait_for([&] { return mensagens().size() >= n; }, limite);
    }

    std::string err() const { return processo_->err(); }

private:
    std::string dir_;
    std::unique_ptr<Process> processo_;
};

// qelgsmsim on a link in `dir`, recording messages and commands there.
class ModemGSM {
public:
    ModemGSM(const std::string& dir, std::vector<std::string> args)
        : link_(dir + "/ttyGSM"), registro_(dir + "/sms.txt"), comandos_(dir + "/comandos.txt") {
        std::vector<std::string> argv = {QELGSMSIM_BIN, "--link", link_, "--registro", registro_, "--comandos",
                                         comandos_};
        argv.insert(argv.end(), args.begin(), args.end());
        processo_ = std::make_unique<Process>(argv);
        wait_for([&] { return file_exists(link_) || !processo_->running(); });
    }

    const std::string& link() const { return link_; }

    // Ends the simulator as SIGTERM does: the pty closes and the link is
    // removed, as when a modem is unplugged.
    bool parar() {
        processo_->signal(SIGTERM);
        return processo_->wait(10s).has_value() && !file_exists(link_);
    }

    // "numero\ttexto escapado" per message sent, in order.
    std::vector<std::string> mensagens() const { return linhas(registro_); }
    // Every command line received (texts as "SMS <texto>"), escaped.
    std::vector<std::string> comandos() const { return linhas(comandos_); }

    bool esperar_mensagens(std::size_t n, std::chrono::milliseconds limite = 20s) const {
        return wait_for([&] { return mensagens().size() >= n; }, limite);
    }
    bool esperar_comandos(std::size_t n, std::chrono::milliseconds limite = 20s) const {
        return wait_for([&] { return comandos().size() >= n; }, limite);
    }

    std::string err() const { return processo_->err(); }

private:
    static std::vector<std::string> linhas(const std::string& caminho) {
        std::vector<std::string> saida;
        std::istringstream in(read_file(caminho));
        std::string linha;
        while (std::getline(in, linha) && !in.eof()) saida.push_back(linha);
        return saida;
    }

    std::string link_, registro_, comandos_;
    std::unique_ptr<Process> processo_;
};

// Standard error of this process goes to a file while the object lives (the
// notifiers report there).
class CapturaStderr {
public:
    explicit CapturaStderr(std::string caminho) : caminho_(std::move(caminho)) {
        std::fflush(stderr);
        salvo_ = ::dup(2);
        const int fd = ::open(caminho_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturaStderr() {
        std::fflush(stderr);
        ::dup2(salvo_, 2);
        ::close(salvo_);
        // Shown after the test, to help when it failed.
        std::fprintf(stderr, "%s", texto().c_str());
    }
    CapturaStderr(const CapturaStderr&) = delete;
    CapturaStderr& operator=(const CapturaStderr&) = delete;

    std::string texto() const { return read_file(caminho_); }
    bool esperar(const std::string& parte, std::chrono::milliseconds limite = 20s) const {
        return wait_for([&] { return texto().find(parte) != std::string::npos; }, limite);
    }
    int contar(const std::string& parte) const {
        const std::string t = texto();
        int n = 0;
        for (auto p = t.find(parte); p != std::string::npos; p = t.find(parte, p + parte.size())) ++n;
        return n;
    }

private:
    std::string caminho_;
    int salvo_ = -1;
};

} // namespace qeltest
