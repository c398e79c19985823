// The e-mail notifier of DestinatarioNotificacaoList: the parts that build
// mail jobs and reach the pool, compiled with the server's services (the
// record lookups stay with the records in qel_db).
#include "qel/db/model/destinatario_notificacao_list.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qel/notificacao/agenda_reenvio.hpp"
#include "qel/notificacao/mail_job.hpp"
#include "qel/notificacao/texto_notificacao.hpp"
#include "torvi/contagem_envios.hpp"
#include "torvi/thread_pool.hpp"

namespace QEL { namespace DB { namespace Model {

// Every job this list creates shares one agenda and one counter, so repeated attempts and the
// totals of all events are kept in one place; the agenda is given the same pool.
DestinatarioNotificacaoList::DestinatarioNotificacaoList(Torvi::ThreadPool& pool, BasicORMapper& mapper,
                                                         Server::Config& config,
                                                         std::vector<std::chrono::milliseconds> pausas_reenvio)
    : pool_(pool),
      mapper_(mapper),
      config_(config),
      agenda_(std::make_shared<AgendaReenvio>(pool, std::move(pausas_reenvio))),
      envios_(std::make_shared<Torvi::ContagemEnvios>()) {}

DestinatarioNotificacaoList::DestinatarioNotificacaoList(Torvi::ThreadPool& pool, BasicORMapper& mapper,
                                                         Server::Config& config)
    : DestinatarioNotificacaoList(pool, mapper, config, AgendaReenvio::pausas_padrao()) {}

DestinatarioNotificacaoList::~DestinatarioNotificacaoList() = default;

void DestinatarioNotificacaoList::send_mail_evento(const Equipamento& equipamento, TipoEvento tipo) {
    // The time is taken when the event is signalled, so the body states that moment even when the
    // sending waits or is repeated.
    const boost::posix_time::ptime agora = boost::posix_time::second_clock::local_time();
    auto job = std::make_shared<MailJob>(config_, mapper_, agenda_);
    job->contar_em(envios_);
    // The subject and body are built now; only the type is stored for the subscribers, whose query
    // waits for the job's run on the pool.
    job->enqueue_inscritos(tipo, TextoNotificacao::assunto_email,
                           TextoNotificacao::corpo_email(equipamento, tipo, config_, agora));
    // The pool gets the shared_ptr; the job lives while the pool or the agenda holds it.
    pool_ << job;
}

std::size_t DestinatarioNotificacaoList::reenvios_pendentes() const { return agenda_->pendentes(); }

}}} // namespace QEL::DB::Model
