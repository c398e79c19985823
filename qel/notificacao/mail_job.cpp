/*
 * Carries one event's e-mail notices from preparation to delivery. enqueue_message and
 * enqueue_inscritos collect messages on the caller's thread. run, on a pool worker, first expands
 * the deferred subscriber list and logs the refused addresses, then reads the SMTP account,
 * refuses settings holding control characters, opens one SessaoSMTP and sends each message in
 * order. Failures while opening the session that waiting may mend go to falha_transitoria, which
 * schedules this same job again on the agenda with a growing attempt count. Every final outcome is
 * counted through contar and written through log_error.
 */
#include "qel/notificacao/mail_job.hpp"

#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include "qel/notificacao/agenda_reenvio.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/db/model/log.hpp"
#include "torvi/texto.hpp"
#include "qel/notificacao/sessao_smtp.hpp"
#include "qel/config/config.hpp"
#include "qel/notificacao/texto_notificacao.hpp"

namespace QEL {

namespace {

using TextoNotificacao::tem_controle;
using TextoNotificacao::visivel;

// "Nome <a@b.c>" gives the name and the address; anything else is the
// address alone.
void separar(const std::string& to, std::string& nome, std::string& endereco) {
    const auto abre = to.rfind('<');
    if (abre != std::string::npos && !to.empty() && to.back() == '>') {
        endereco = to.substr(abre + 1, to.size() - abre - 2);
        nome = to.substr(0, abre);
        while (!nome.empty() && nome.back() == ' ') nome.pop_back();
    } else {
        endereco = to;
        nome.clear();
    }
}

// Mail lines end in CR LF on the wire; POCO's encoder passes bare line feeds
// through, which strict servers refuse (and which could hide a line end from
// a server that reads CR LF only).
std::string crlf(const std::string& texto) {
    // A CR goes in only before a LF that lacks one, so text already in CR LF is unchanged:
    // "a\nb\r\nc" becomes "a\r\nb\r\nc". The reserve allows one extra byte per 32.
    std::string saida;
    saida.reserve(texto.size() + texto.size() / 32);
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] == '\n' && (i == 0 || texto[i - 1] != '\r')) saida.push_back('\r');
        saida.push_back(texto[i]);
    }
    return saida;
}

// The library's error texts carry the server's reply, whose lines end in
// line breaks: one line for standard error and the log table.
std::string uma_linha(const std::string& texto) {
    // Each run of CR and LF becomes at most one space, none at the start or after an existing
    // space, and trailing spaces are trimmed: "550 x\r\n550 y\r\n" gives "550 x 550 y".
    std::string saida;
    for (char c : texto) {
        if (c == '\r' || c == '\n') {
            if (!saida.empty() && saida.back() != ' ') saida.push_back(' ');
        } else {
            saida.push_back(c);
        }
    }
    while (!saida.empty() && saida.back() == ' ') saida.pop_back();
    return saida;
}

ContaSMTP ler_conta(const Server::Config& config) {
    // The six fields are read under the config's lock, together, so they come from one state of
    // the settings.
    auto guard = config.lock();
    ContaSMTP conta;
    conta.servidor = config.smtp_servidor_;
    conta.porta = config.smtp_porta_;
    conta.usar_ssl = config.smtp_usar_ssl_;
    conta.login = config.smtp_login_;
    conta.senha = config.smtp_senha_;
    conta.remetente = config.smtp_remetente_;
    return conta;
}

// The first setting that could inject a command into the dialogue, or "".
// The password's value is never shown.
std::string ajuste_inseguro(const ContaSMTP& conta, const std::string& metodo) {
    // Checked in a fixed order; only the first offending setting is reported.
    if (tem_controle(conta.servidor)) return "smtp.servidor (\"" + visivel(conta.servidor) + "\")";
    if (tem_controle(conta.remetente)) return "smtp.remetente (\"" + visivel(conta.remetente) + "\")";
    if (tem_controle(conta.login)) return "smtp.login (\"" + visivel(conta.login) + "\")";
    if (tem_controle(conta.senha)) return "smtp.senha";
    if (tem_controle(metodo)) return "smtp.metodo-login (\"" + visivel(metodo) + "\")";
    return "";
}

// Any other value, SEM_AUTENTICACAO included, becomes POCO's AUTH_NONE, and SessaoSMTP::autenticar
// then sends nothing.
Poco::Net::SMTPClientSession::LoginMethod metodo_poco(MailJob::MetodoLogin metodo) {
    switch (metodo) {
    case MailJob::AUTH_LOGIN:
        return Poco::Net::SMTPClientSession::AUTH_LOGIN;
    case MailJob::AUTH_CRAM_MD5:
        return Poco::Net::SMTPClientSession::AUTH_CRAM_MD5;
    default:
        return Poco::Net::SMTPClientSession::AUTH_NONE;
    }
}

} // namespace

MailJob::MailJob(Server::Config& config, DB::BasicORMapper& mapper, std::weak_ptr<AgendaReenvio> agenda)
    : config_(config), mapper_(mapper), agenda_(std::move(agenda)) {}

MailJob::~MailJob() = default;

void MailJob::enqueue_message(const std::string& to, const std::string& subject, const std::string& body) {
    std::string nome, endereco;
    separar(to, nome, endereco);
    // The whole `to` is checked, not only the address, so a control character in the name refuses
    // it too. Refused entries are only logged and counted when run() calls registrar_recusados.
    if (tem_controle(to) || endereco.empty()) {
        recusados_.push_back(to);
        return;
    }
    auto mensagem = std::make_shared<Poco::Net::MailMessage>();
    // The display name and the subject are encoded as header words in ISO-8859-1, the charset the
    // body declares.
    mensagem->addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, endereco,
                                                    Poco::Net::MailMessage::encodeWord(nome, "ISO-8859-1")));
    mensagem->setSubject(Poco::Net::MailMessage::encodeWord(subject, "ISO-8859-1"));
    mensagem->setContentType("text/plain; charset=ISO-8859-1");
    mensagem->setContent(crlf(body), Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
    mensagens_.push_back({mensagem, endereco});
}

void MailJob::enqueue_inscritos(int tipo, std::string subject, std::string body) {
    // A second call replaces the first: a job keeps one deferred set of subscribers.
    inscritos_.reset(new Inscritos{tipo, std::move(subject), std::move(body)});
}

void MailJob::preparar_inscritos() {
    if (!inscritos_) return;
    // Moving the pointer out leaves inscritos_ empty, so when falha_transitoria runs the same job
    // again the subscribers' messages are not added a second time.
    const std::unique_ptr<Inscritos> inscritos = std::move(inscritos_);
    // Each subscribed address passes through enqueue_message, so one holding a control character
    // lands in recusados_, not in mensagens_.
    for (const std::string& endereco : DB::Model::DestinatarioNotificacaoList::emails_inscritos(
             mapper_, static_cast<UPS::Types::TipoEvento>(inscritos->tipo)))
        enqueue_message(endereco, inscritos->subject, inscritos->body);
}

MailJob::MetodoLogin MailJob::get_login_method(const std::string& metodo) {
    // Exact, case-sensitive match: "LOGIN" or " login" give SEM_AUTENTICACAO.
    if (metodo == "login") return AUTH_LOGIN;
    if (metodo == "cram-md5") return AUTH_CRAM_MD5;
    return SEM_AUTENTICACAO;
}

MailJob::MetodoLogin MailJob::get_login_method() const {
    return get_login_method(config_.get(&Server::Config::smtp_metodo_login_));
}

void MailJob::contar(bool enviado, std::size_t n) {
    // Without contar_em there is no counter and nothing is recorded; n == 0 records nothing
    // either.
    if (!contagem_ || n == 0) return;
    if (enviado)
        contagem_->enviado(n);
    else
        contagem_->falhou(n);
}

void MailJob::registrar_recusados() {
    contar(false, recusados_.size());
    for (const std::string& to : recusados_)
        log_error("SMTP: endereco recusado antes do envio, contem caractere de controle: \"" + visivel(to) + "\"");
    // Cleared so that a run repeated after a transient failure does not log or count these
    // addresses twice.
    recusados_.clear();
}

void MailJob::run() {
    preparar_inscritos();
    registrar_recusados();
    // No message left (no subscribers, or every address refused): the job ends without a
    // connection.
    if (mensagens_.empty()) return;

    // Read at run time, so each repeated attempt uses the settings of that moment.
    const ContaSMTP conta = ler_conta(config_);
    const std::string metodo = config_.get(&Server::Config::smtp_metodo_login_);
    const std::string inseguro = ajuste_inseguro(conta, metodo);
    // An unsafe setting fails every message for good: no new attempt is scheduled, since waiting
    // does not change the configuration.
    if (!inseguro.empty()) {
        log_error("SMTP: configuracao recusada, " + inseguro +
                  " contem caractere de controle; nenhuma mensagem enviada. Corrija a configuracao.");
        contar(false, mensagens_.size());
        return;
    }

    std::unique_ptr<SessaoSMTP> sessao;
    // Handler order matters: SSLConnectionUnexpectedlyClosedException is a kind of SSLException
    // and both are Poco::Exception, so a dropped TLS connection stays retryable while other TLS
    // errors are final. A login the server refuses arrives as an SMTP exception and falls to the
    // last handler.
    try {
        sessao = SessaoSMTP::abrir(conta, metodo_poco(get_login_method(metodo)));
    } catch (const FalhaSMTPDefinitiva& e) {
        log_error(std::string("SMTP: ") + e.what());
        contar(false, mensagens_.size());
        return;
    } catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException& e) {
        falha_transitoria(e.displayText());
        return;
    } catch (const Poco::Net::SSLException& e) {
        // A certificate refused (or a TLS setting the server rejects) does
        // not change by waiting.
        log_error("SMTP: " + e.displayText());
        contar(false, mensagens_.size());
        return;
    } catch (const Poco::Exception& e) {
        falha_transitoria(e.displayText());
        return;
    }

    for (std::size_t i = 0; i < mensagens_.size(); ++i) {
        Poco::Net::MailMessage& mensagem = *mensagens_[i].mensagem;
        // The sender comes from the account just read, so a changed smtp.remetente applies to a
        // repeated run.
        mensagem.setSender(conta.remetente);
        try {
            sessao->sendMessage(mensagem);
            contar(true);
        } catch (const Poco::Net::SMTPException& e) {
            // The server refused this message (sender, recipient or data);
            // the others still go, and it is not tried again.
            log_error("SMTP: " + e.displayText());
            contar(false);
            // When RSET succeeds the session is still usable and the loop goes on; otherwise the
            // messages after this one cannot go on this session.
            if (sessao->desfazer()) continue;
            if (i + 1 < mensagens_.size())
                log_error("SMTP: sessao interrompida; " + std::to_string(mensagens_.size() - i - 1) +
                          " mensagem(ns) nao enviada(s)");
            // This message is already counted, so mensagens_.size() - i - 1 remain: with 5
            // messages and i = 2, the last 2.
            contar(false, mensagens_.size() - i - 1);
            return;
        } catch (const Poco::Exception& e) {
            log_error("SMTP: " + e.displayText() + " (" + std::to_string(mensagens_.size() - i) +
                      " mensagem(ns) nao enviada(s))");
            // Any other error, such as a lost connection or a timeout, counts the current message
            // too: with 5 messages and i = 2, 3 fail. They are not scheduled again.
            contar(false, mensagens_.size() - i);
            return;
        }
    }
    try {
        sessao->close();
    } catch (const Poco::Exception& e) {
        // Every message was accepted already; only the goodbye failed.
        Torvi::diagnostico("SMTP: " + uma_linha(e.displayText()) + " (ao encerrar a sessao)");
    }
}

void MailJob::falha_transitoria(const std::string& erro) {
    // falhas_ grows with each transient failure of this job and picks the agenda's pause. When the
    // agenda is gone or gives no pause, the failure is final and every message counts as failed.
    ++falhas_;
    ultimo_erro_ = uma_linha(erro);
    if (auto agenda = agenda_.lock()) {
        if (auto pausa = agenda->pausa(falhas_)) {
            Torvi::diagnostico("SMTP: " + ultimo_erro_ + " (tentativa " + std::to_string(falhas_) + "; nova tentativa em " +
                        std::to_string(pausa->count()) + " ms)");
            // shared_from_this needs the job to be held by a shared_ptr, as send_mail_evento
            // creates it; the same object and its messages run again after the pause.
            agenda->agendar(shared_from_this(), *pausa);
            return;
        }
    }
    // The error goes whole; log_error brings it to one line.
    log_error("SMTP: " + erro);
    contar(false, mensagens_.size());
}

void MailJob::abandonar() {
    log_error("SMTP: " + ultimo_erro_ + " (servidor encerrado antes da nova tentativa; " +
              std::to_string(mensagens_.size()) + " mensagem(ns) nao enviada(s))");
    // ultimo_erro_ is the reason stored by the last call to falha_transitoria.
    contar(false, mensagens_.size());
}

void MailJob::log_error(const std::string& text_original) {
    const std::string text = uma_linha(text_original);
    Torvi::diagnostico(text);
    // A std::exception while writing the log row only reaches standard error, so a database
    // failure does not end the job's run.
    try {
        DB::Model::Log log;
        log.created_at = DB::DateTimeField::now();
        log.mensagem = text;
        mapper_.dump(log);
    } catch (const std::exception& e) {
        Torvi::diagnostico(std::string("QEL::Mailer::log_error(): ") + e.what());
    }
}

} // namespace QEL
