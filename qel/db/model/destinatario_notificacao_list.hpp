#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <regex>

#include "qel/ups/types.hpp"

namespace Torvi { class ThreadPool; class ContagemEnvios; }
namespace QEL {
class AgendaReenvio;
namespace Server { class Config; }
namespace DB {
class BasicORMapper;
namespace Model { class Equipamento; }
}
}

namespace QEL { namespace DB { namespace Model {

// The recipients of notices, and the server's e-mail notifier. One table
// serves e-mail, SMS and SNMP trap receivers; each sender keeps the addresses
// that match its own pattern.
//
// The lookups and the pattern need only the mapper and live with the records
// (qel_db); the notifier itself (constructor, send_mail_evento) builds mail
// jobs and is compiled with the notices (qel_notificacao), which
// every program that creates one links.
class DestinatarioNotificacaoList {
public:
    using TipoEvento = UPS::Types::TipoEvento;

    // One or more characters, "@", one or more characters, a dot, one or
    // more characters.
    static const std::regex email_re_;

    // True when the expression finds a match in the address.
    static bool eh_email(const std::string& endereco);

    // Every address subscribed to `tipo`, each once, in recipient row order:
    // one query, whatever the number of recipients.
    static std::vector<std::string> enderecos_inscritos(BasicORMapper& mapper, int tipo);

    // Queues mail jobs on `pool`; a job whose sending fails for a passing
    // reason is queued again after each of `pausas_reenvio` in turn.
    DestinatarioNotificacaoList(Torvi::ThreadPool& pool, BasicORMapper& mapper, Server::Config& config,
                                std::vector<std::chrono::milliseconds> pausas_reenvio);
    // With the server's pauses (30 s, 2 min; see AgendaReenvio).
    DestinatarioNotificacaoList(Torvi::ThreadPool& pool, BasicORMapper& mapper, Server::Config& config);
    // Jobs still waiting for another attempt are abandoned and logged. Must
    // go before the pool.
    ~DestinatarioNotificacaoList();
    DestinatarioNotificacaoList(const DestinatarioNotificacaoList&) = delete;
    DestinatarioNotificacaoList& operator=(const DestinatarioNotificacaoList&) = delete;

    // The e-mail addresses (email_re_) subscribed to `tipo`, in row order,
    // each once.
    std::vector<std::string> get_enderecos_notificacao(TipoEvento tipo);
    static std::vector<std::string> emails_inscritos(BasicORMapper& mapper, TipoEvento tipo);

    // The listener of the controller's evento_signal: on the UPS link's
    // thread, under the controller's lock, it only builds the notice (the
    // device's state at this moment) and queues one job. The job looks the
    // subscribed addresses up and prepares a message for each on the pool,
    // so the link pays neither the lookup nor the messages; without
    // recipients it ends without a connection. The device must have its
    // model and configuration loaded.
    void send_mail_evento(const Equipamento& equipamento, TipoEvento tipo);

    // Mail jobs waiting for another attempt.
    std::size_t reenvios_pendentes() const;

    // Every e-mail message of every job, delivered or failed for good.
    const Torvi::ContagemEnvios& envios() const { return *envios_; }

private:
    Torvi::ThreadPool& pool_;
    BasicORMapper& mapper_;
    Server::Config& config_;
    std::shared_ptr<AgendaReenvio> agenda_;
    // Shared with the jobs, which may finish after the notifier is gone.
    std::shared_ptr<Torvi::ContagemEnvios> envios_;
};

}}} // namespace QEL::DB::Model
