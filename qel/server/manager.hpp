#pragma once
#include <memory>

namespace Torvi { class ThreadPool; }
namespace QEL { class ClientList; }
namespace QEL { class UpdateChecker; }
namespace QEL { namespace DB { class BasicORMapper; class Consultas; } }
namespace QEL { namespace DB { namespace Model { class LimitadorTentativas; } } }
namespace QEL { namespace DB { namespace Model { class DestinatarioNotificacaoList; } } }
namespace QEL { namespace UPS { class Controller; class DiagnosticoLink; } }
namespace QEL { namespace UPS { namespace Protocol { class PacketIOPortFinder; } } }

namespace QEL { namespace Server {

class Config;

// The service hub: owns the worker pool and the long-lived services, and is
// how pages, console commands and notifiers reach the rest of the server.
// It holds no lock of its own; each member guards its own state.
class Manager {
public:
    Manager(DB::BasicORMapper& mapper, DB::Consultas& consultas, Config& config);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    Torvi::ThreadPool& pool() { return *pool_; }
    // The read-write mapper: the UPS link's writes, deletes, settings.
    DB::BasicORMapper& mapper() { return mapper_; }
    // Read-only mappers for the pages' queries (see DB::Consultas for why,
    // and for the lock order).
    DB::Consultas& consultas() { return consultas_; }
    Config& config() { return config_; }
    // The e-mail notifier, the first listener of the controller's events.
    DB::Model::DestinatarioNotificacaoList& notificacoes() { return *notificacoes_; }
    // The current device is read through controller().equipamento_atual().
    UPS::Controller& controller() { return *controller_; }
    // The UPS link: everything that sends commands to the UPS goes here.
    UPS::Protocol::PacketIOPortFinder& ups_link() { return *ups_link_; }
    // What the link tells the operator: port faults, events on standard
    // error, the state the pages' banner shows, rejected frames.
    UPS::DiagnosticoLink& diagnostico_link() { return *diagnostico_link_; }
    // The registered client computers, asked to shut down or cancel on
    // power events.
    ClientList& client_list() { return *client_list_; }
    // Checks for a newer release from construction on, independently of the
    // other services' start.
    UpdateChecker& update_checker() { return *update_checker_; }
    // Counts wrong logins per client address for every front end that asks
    // for one, with the limits of the "[login]" settings read at start.
    DB::Model::LimitadorTentativas& limitador_login() { return *limitador_login_; }

    static constexpr std::size_t pool_size = 8;

private:
    // Members are destroyed in reverse order: the link stops delivering
    // packets before the controller goes, and the pool (which lets queued
    // jobs finish) goes last.
    std::unique_ptr<Torvi::ThreadPool> pool_;
    DB::BasicORMapper& mapper_;
    DB::Consultas& consultas_;
    Config& config_;
    std::unique_ptr<DB::Model::DestinatarioNotificacaoList> notificacoes_;
    std::unique_ptr<UPS::Controller> controller_;
    std::unique_ptr<UPS::Protocol::PacketIOPortFinder> ups_link_;
    std::unique_ptr<UPS::DiagnosticoLink> diagnostico_link_;
    std::unique_ptr<ClientList> client_list_;
    std::unique_ptr<UpdateChecker> update_checker_;
    std::unique_ptr<DB::Model::LimitadorTentativas> limitador_login_;
};

}} // namespace QEL::Server
