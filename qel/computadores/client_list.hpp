#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "qel/ups/types.hpp"

namespace boost { namespace system { class error_code; } }
namespace Torvi { class ThreadPool; class ContagemEnvios; }
namespace QEL {
namespace DB { class BasicORMapper; namespace Model { class Equipamento; } }
namespace Server { class Config; }
namespace UPS { class Controller; }

// The registered client computers, asked to shut down (or run their script)
// when the power fails and to cancel when it returns:
//
//   "Falha na rede"  mode "rede" only: arms the network-failure timer for
//                    "timeout.falha-rede" minutes; at expiry every client is
//                    asked to shut down ("tempo em falha de rede")
//   "Rede OK"        disarms the timer; every client is asked to cancel
//   "Bateria baixa"  disarms the timer; every client is asked to shut down
//                    ("bateria baixa")
//   "Bateria OK"     every client is asked to cancel
//
// Each request is a job on the hub's pool; its connection is opened first by
// the list's connector, where every attempt waits at once, so a silent
// client holds no worker while the others are served. The requests to one
// client go out one after another in the order made, and a cancel drops the
// shutdowns still waiting for that client. The settings are read when used,
// never copied.
class ClientList {
public:
    ClientList(Torvi::ThreadPool& pool, DB::BasicORMapper& mapper, Server::Config& config);
    // Ends the timer's worker and the connector; attempts not yet connected
    // are dropped, queued jobs stay with the pool.
    ~ClientList();
    ClientList(const ClientList&) = delete;
    ClientList& operator=(const ClientList&) = delete;

    // Connects notificar_evento to the controller's evento_signal; the
    // connection ends when the list goes.
    void conectar(UPS::Controller& controller);

    // The slot of evento_signal: runs on the emitting thread, under the
    // controller's lock, so it only touches the timer and queues work.
    void notificar_evento(const DB::Model::Equipamento& equipamento, UPS::Types::TipoEvento tipo);

    // One shutdown request per registered client, with this reason.
    void do_execution(const std::string& motivo);
    // One cancel request per registered client.
    void do_execution_abort();

    // Completion of the network-failure timer.
    void falha_rede_timer_timeout(const boost::system::error_code& error);
    // Replaces the timer's worker thread by a new one that services the
    // loop until the armed wait completes.
    void restart_io_service();

    // How long one minute of "timeout.falha-rede" lasts: 60 s. The test
    // suite alone sets QELUPS_TESTE_MINUTO_MS to shorten it; nothing else
    // should.
    static std::chrono::milliseconds duracao_minuto();

    // Every shutdown and cancel request that reached the point of contacting
    // its client: answered with 200, or failed.
    const Torvi::ContagemEnvios& envios() const { return *envios_; }

private:
    struct Impl;  // loop, timer, worker, connector and signal connection
    class Filas;  // the requests waiting for each client

    // With the timer's worker stopped (lock_ held), so the timer is touched
    // by one thread at a time.
    void parar_worker();
    void iniciar_worker();
    // Cancels the network-failure timer's wait, if one is armed.
    void desarmar_timer();

    std::mutex lock_;  // the timer and its worker; taken under the controller's mutex
    std::unique_ptr<Impl> impl_;
    Torvi::ThreadPool& pool_;
    DB::BasicORMapper& mapper_;
    Server::Config& config_;
    // Shared with the jobs, which may run after the list is gone.
    std::shared_ptr<Torvi::ContagemEnvios> envios_;
    std::shared_ptr<Filas> filas_;
};

} // namespace QEL
