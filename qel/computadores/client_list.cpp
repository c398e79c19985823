#include "qel/computadores/client_list.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "qel/computadores/client_jobs.hpp"
#include "qel/computadores/conector_clientes.hpp"
#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/cliente.hpp"
#include "qel/config/config.hpp"
#include "qel/ups/controller.hpp"
#include "torvi/contagem_envios.hpp"
#include "torvi/thread_pool.hpp"
#include "torvi/texto.hpp"

namespace QEL {

using UPS::Types::TipoEvento;

struct ClientList::Impl {
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    std::thread worker;
    ConectorClientes conector;
    boost::signals2::scoped_connection conexao;
};

ClientList::ClientList(Torvi::ThreadPool& pool, DB::BasicORMapper& mapper, Server::Config& config)
    : impl_(std::make_unique<Impl>()),
      pool_(pool),
      mapper_(mapper),
      config_(config),
      envios_(std::make_shared<Torvi::ContagemEnvios>()) {}

ClientList::~ClientList() {
    impl_->conexao.disconnect();
    {
        std::lock_guard<std::mutex> guard(lock_);
        parar_worker();
    }
    impl_->conector.stop();
}

void ClientList::conectar(UPS::Controller& controller) {
    using Slot = UPS::Controller::EventoSignal::slot_type;
    impl_->conexao = controller.evento_signal.connect(
        Slot([this](const DB::Model::Equipamento& e, TipoEvento tipo) { notificar_evento(e, tipo); })
            .track_foreign(controller.tracker()));
}

std::chrono::milliseconds ClientList::duracao_minuto() {
    if (const char* teste = std::getenv("QELUPS_TESTE_MINUTO_MS")) {
        const long ms = std::strtol(teste, nullptr, 10);
        if (ms > 0) return std::chrono::milliseconds(ms);
    }
    return std::chrono::minutes(1);
}

void ClientList::notificar_evento(const DB::Model::Equipamento&, TipoEvento tipo) {
    switch (tipo) {
    case UPS::Types::FALHA_REDE: {
        if (config_.get(&Server::Config::habilitar_deslig_mode_) != "rede") return;
        const int minutos = config_.get(&Server::Config::timeout_falha_rede_);
        std::lock_guard<std::mutex> guard(lock_);
        parar_worker();
        // Re-arming counts from now; the wait it replaces ends as cancelled.
        impl_->timer.expires_after(duracao_minuto() * minutos);
        impl_->timer.async_wait([this](const boost::system::error_code& e) { falha_rede_timer_timeout(e); });
        iniciar_worker();
        return;
    }
    case UPS::Types::REDE_OK: {
        {
            std::lock_guard<std::mutex> guard(lock_);
            parar_worker();
            impl_->timer.cancel();  // throws to the emitter on failure
            iniciar_worker();
        }
        do_execution_abort();
        return;
    }
    case UPS::Types::BATERIA_BAIXA:
        do_execution("bateria baixa");
        return;
    case UPS::Types::BATERIA_OK:
        do_execution_abort();
        return;
    default:
        return;
    }
}

void ClientList::falha_rede_timer_timeout(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    try {
        do_execution("tempo em falha de rede");
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "ClientList::falha_rede_timer_timeout(): " << e.what();
    }
}

void ClientList::restart_io_service() {
    std::lock_guard<std::mutex> guard(lock_);
    parar_worker();
    iniciar_worker();
}

void ClientList::parar_worker() {
    impl_->io.stop();
    if (impl_->worker.joinable()) {
        // The timer's own handler queues jobs and returns; joining from it
        // cannot happen, since only event listeners and the owner call this.
        impl_->worker.join();
    }
}

void ClientList::iniciar_worker() {
    impl_->io.restart();
    // Services the loop until the armed wait has completed (expired or
    // cancelled), then ends.
    impl_->worker = std::thread([this] {
        try {
            impl_->io.run();
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "ClientList: " << e.what();
        }
    });
}

namespace {

// Hands the job to the pool once its connection is settled; a disabled job
// contacts nobody and goes to the pool at once.
template <typename Job>
void despachar(ConectorClientes& conector, Torvi::ThreadPool& pool, std::shared_ptr<Job> job) {
    if (!job->habilitado()) {
        pool << job;
        return;
    }
    conector.conectar(job->cliente().ip.value(), porta_cliente, prazo_cliente,
                      [job, &pool](ConexaoCliente conexao) {
                          job->usar_conexao(std::move(conexao));
                          pool << job;
                      });
}

} // namespace

void ClientList::do_execution(const std::string& motivo) {
    std::vector<DB::Model::Cliente> clientes;
    mapper_.load(clientes);
    const std::string opcao = config_.get(&Server::Config::habilitar_deslig_option_);
    const int atraso = config_.get(&Server::Config::timeout_desligamento_);
    for (const auto& cliente : clientes) {
        auto job = std::make_shared<ClientExecutionJob>(mapper_, cliente, motivo, opcao, atraso);
        job->contar_em(envios_);
        despachar(impl_->conector, pool_, job);
    }
}

void ClientList::do_execution_abort() {
    std::vector<DB::Model::Cliente> clientes;
    mapper_.load(clientes);
    const std::string opcao = config_.get(&Server::Config::habilitar_deslig_option_);
    for (const auto& cliente : clientes) {
        auto job = std::make_shared<ClientExecutionAbortJob>(mapper_, cliente, opcao);
        job->contar_em(envios_);
        despachar(impl_->conector, pool_, job);
    }
}

} // namespace QEL
