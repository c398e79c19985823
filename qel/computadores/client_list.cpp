#include "qel/computadores/client_list.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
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

// The requests to each client (by its address) go out one at a time, in the
// order they were made: the next one connects only when the one before has
// its answer, so a cancel can never overtake the shutdown it cancels. A
// cancel made while shutdowns still wait their turn drops them unsent. The
// jobs may end after the list is gone: this state is shared with them, and
// once closed it starts nothing new.
class ClientList::Filas : public std::enable_shared_from_this<ClientList::Filas> {
public:
    Filas(ConectorClientes& conector, Torvi::ThreadPool& pool) : conector_(conector), pool_(pool) {}

    void enfileirar(std::shared_ptr<ClientRequestJob> job) {
        if (!job->habilitado()) {
            // Contacts nobody: nothing to keep in order.
            pool_ << job;
            return;
        }
        std::vector<std::shared_ptr<ClientRequestJob>> descartados;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (encerrada_) return;
            const std::string chave = job->cliente().ip.value();
            Fila& fila = filas_[chave];
            if (job->cancelamento()) {
                auto& espera = fila.espera;
                for (auto it = espera.begin(); it != espera.end();) {
                    if ((*it)->cancelamento()) {
                        ++it;
                        continue;
                    }
                    descartados.push_back(*it);
                    it = espera.erase(it);
                }
            }
            if (fila.ocupada) {
                fila.espera.push_back(std::move(job));
            } else {
                fila.ocupada = true;
                iniciar(chave, std::move(job));
            }
        }
        // Their log records are written on the pool, off the emitting thread.
        for (auto& d : descartados)
            if (auto execucao = std::dynamic_pointer_cast<ClientExecutionJob>(d))
                pool_ << std::make_shared<Descarte>(std::move(execucao));
    }

    // Queued requests are dropped; those under way end without a successor.
    void encerrar() {
        std::lock_guard<std::mutex> guard(mutex_);
        encerrada_ = true;
        filas_.clear();
    }

private:
    struct Fila {
        bool ocupada = false;  // a request connecting or under way
        std::deque<std::shared_ptr<ClientRequestJob>> espera;
    };

    class Descarte final : public Torvi::Runnable {
    public:
        explicit Descarte(std::shared_ptr<ClientExecutionJob> job) : job_(std::move(job)) {}
        void run() override { job_->descartar(); }

    private:
        std::shared_ptr<ClientExecutionJob> job_;
    };

    // Runs the job on the pool, then starts the next of its client.
    class Etapa final : public Torvi::Runnable {
    public:
        Etapa(std::shared_ptr<Filas> filas, std::string chave, std::shared_ptr<ClientRequestJob> job)
            : filas_(std::move(filas)), chave_(std::move(chave)), job_(std::move(job)) {}
        void run() override {
            try {
                job_->run();
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "ClientList: pedido a " << chave_ << ": " << e.what();
            }
            filas_->concluir(chave_);
        }

    private:
        std::shared_ptr<Filas> filas_;
        std::string chave_;
        std::shared_ptr<ClientRequestJob> job_;
    };

    // With mutex_ held.
    void iniciar(const std::string& chave, std::shared_ptr<ClientRequestJob> job) {
        auto etapa = std::make_shared<Etapa>(shared_from_this(), chave, job);
        Torvi::ThreadPool& pool = pool_;
        conector_.conectar(chave, porta_cliente, prazo_cliente, [etapa, job, &pool](ConexaoCliente conexao) {
            job->usar_conexao(std::move(conexao));
            pool << etapa;
        });
    }

    void concluir(const std::string& chave) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (encerrada_) return;
        auto it = filas_.find(chave);
        if (it == filas_.end()) return;
        Fila& fila = it->second;
        if (fila.espera.empty()) {
            filas_.erase(it);
            return;
        }
        auto proximo = std::move(fila.espera.front());
        fila.espera.pop_front();
        iniciar(chave, std::move(proximo));
    }

    ConectorClientes& conector_;
    Torvi::ThreadPool& pool_;
    std::mutex mutex_;
    bool encerrada_ = false;
    std::map<std::string, Fila> filas_;
};

ClientList::ClientList(Torvi::ThreadPool& pool, DB::BasicORMapper& mapper, Server::Config& config)
    : impl_(std::make_unique<Impl>()),
      pool_(pool),
      mapper_(mapper),
      config_(config),
      envios_(std::make_shared<Torvi::ContagemEnvios>()),
      filas_(std::make_shared<Filas>(impl_->conector, pool)) {}

ClientList::~ClientList() {
    impl_->conexao.disconnect();
    {
        std::lock_guard<std::mutex> guard(lock_);
        parar_worker();
    }
    filas_->encerrar();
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
    case UPS::Types::REDE_OK:
        desarmar_timer();
        do_execution_abort();
        return;
    case UPS::Types::BATERIA_BAIXA:
        // Ordered now: the mains-failure timer, when armed, would order the
        // same again later and push the clients' halt further out.
        desarmar_timer();
        do_execution("bateria baixa");
        return;
    case UPS::Types::BATERIA_OK:
        do_execution_abort();
        return;
    default:
        return;
    }
}

void ClientList::desarmar_timer() {
    std::lock_guard<std::mutex> guard(lock_);
    parar_worker();
    impl_->timer.cancel();  // throws to the emitter on failure
    iniciar_worker();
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

void ClientList::do_execution(const std::string& motivo) {
    std::vector<DB::Model::Cliente> clientes;
    mapper_.load(clientes);
    const std::string opcao = config_.get(&Server::Config::habilitar_deslig_option_);
    const int atraso = config_.get(&Server::Config::timeout_desligamento_);
    for (const auto& cliente : clientes) {
        auto job = std::make_shared<ClientExecutionJob>(mapper_, cliente, motivo, opcao, atraso);
        job->contar_em(envios_);
        filas_->enfileirar(job);
    }
}

void ClientList::do_execution_abort() {
    std::vector<DB::Model::Cliente> clientes;
    mapper_.load(clientes);
    const std::string opcao = config_.get(&Server::Config::habilitar_deslig_option_);
    for (const auto& cliente : clientes) {
        auto job = std::make_shared<ClientExecutionAbortJob>(mapper_, cliente, opcao);
        job->contar_em(envios_);
        filas_->enfileirar(job);
    }
}

} // namespace QEL
