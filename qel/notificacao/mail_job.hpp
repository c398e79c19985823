#pragma once
#include <memory>
#include <string>
#include <vector>

#include "torvi/contagem_envios.hpp"
#include "torvi/thread_pool.hpp"

namespace Poco { namespace Net { class MailMessage; } }

namespace QEL {
namespace DB { class BasicORMapper; }
namespace Server { class Config; }

class AgendaReenvio;

// One event's e-mail notices: the messages prepared on the UPS link's thread,
// sent later on a pool worker through one SMTP session that carries them all.
//
// The SMTP settings are read when the job runs, so a change made between the
// event and the sending applies to it. "smtp.usar-ssl": 0 plain SMTP, 2
// STARTTLS (required: a server that does not offer it is a failure), any
// other value TLS from the first byte. With TLS the server's certificate is
// checked against the system's CA store and its name against
// "smtp.servidor".
//
// A failure to connect, to be greeted or to log in is tried again after the
// agenda's pauses; every final failure is written to standard error and to
// the log table as "SMTP: " and the reason. A message the server refuses (its
// sender, recipient or content) is logged and skipped, the others still go.
class MailJob : public Torvi::Runnable, public std::enable_shared_from_this<MailJob> {
public:
    enum MetodoLogin { SEM_AUTENTICACAO, AUTH_LOGIN, AUTH_CRAM_MD5 };

    // Without an agenda (or once it is gone) the first failure is final.
    MailJob(Server::Config& config, DB::BasicORMapper& mapper, std::weak_ptr<AgendaReenvio> agenda = {});
    ~MailJob();
    MailJob(const MailJob&) = delete;
    MailJob& operator=(const MailJob&) = delete;

    // Prepares one message to `to` ("a@b.c" or "Nome <a@b.c>"): the subject
    // and body (ISO-8859-1) as plain text, quoted-printable. An address
    // holding a control character is refused here and logged when the job
    // runs: it must not reach the SMTP dialogue.
    void enqueue_message(const std::string& to, const std::string& subject, const std::string& body);

    // Defers the messages to the job's first run: one to every e-mail
    // address then subscribed to `tipo` (none: the job ends without a
    // connection), with this subject and body.
    void enqueue_inscritos(int tipo, std::string subject, std::string body);

    // "smtp.metodo-login": "login", "cram-md5", anything else none.
    static MetodoLogin get_login_method(const std::string& metodo);
    MetodoLogin get_login_method() const;

    void run() override;

    // Standard error, then one row of the log table.
    void log_error(const std::string& text);

    // Called by the agenda when the server stops before the next attempt.
    void abandonar();

    // Counts each message: delivered (accepted by the server) or failed for
    // good (refused, or not sent after the last attempt).
    void contar_em(std::shared_ptr<Torvi::ContagemEnvios> contagem) { contagem_ = std::move(contagem); }

    std::size_t mensagens() const { return mensagens_.size(); }
    int falhas() const { return falhas_; }

private:
    struct Mensagem {
        std::shared_ptr<Poco::Net::MailMessage> mensagem;
        std::string para;
    };

    // Prepares the messages of enqueue_inscritos(), once.
    void preparar_inscritos();
    void registrar_recusados();
    // Tries again later when the agenda allows; otherwise logs the failure.
    void falha_transitoria(const std::string& erro);
    void contar(bool enviado, std::size_t n = 1);

    Server::Config& config_;
    DB::BasicORMapper& mapper_;
    std::weak_ptr<AgendaReenvio> agenda_;
    std::vector<Mensagem> mensagens_;
    std::vector<std::string> recusados_;
    struct Inscritos {
        int tipo;
        std::string subject;
        std::string body;
    };
    std::unique_ptr<Inscritos> inscritos_;
    int falhas_ = 0;
    std::string ultimo_erro_;
    std::shared_ptr<Torvi::ContagemEnvios> contagem_;
};

} // namespace QEL
