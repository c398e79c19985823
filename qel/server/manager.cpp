#include "qel/server/manager.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/computadores/client_list.hpp"
#include "qel/db/model/limitador_tentativas.hpp"
#include "qel/db/model/log.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/config/config.hpp"
#include "qel/update/update_checker.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/diagnostico_link.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/thread_pool.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Server {

namespace {

DB::Model::LimitadorTentativas::Regras regras_de_login(const Config& config) {
    auto guard = config.lock();
    DB::Model::LimitadorTentativas::Regras regras;
    regras.falhas_ate_bloqueio = config.login_falhas_;
    regras.bloqueio = std::chrono::seconds(config.login_bloqueio_);
    regras.bloqueio_maximo = std::chrono::seconds(config.login_bloqueio_maximo_);
    return regras;
}

// The UPS link's periods: the system's. The test suite alone sets
// QELUPS_TESTE_REABRIR_MS to shorten the 5 s between attempts to open the
// port; nothing else should.
UPS::Protocol::PacketIOTimings periodos_do_link() {
    UPS::Protocol::PacketIOTimings periodos;
    if (const char* teste = std::getenv("QELUPS_TESTE_REABRIR_MS")) {
        const long ms = std::strtol(teste, nullptr, 10);
        if (ms > 0) periodos.reopen = std::chrono::milliseconds(ms);
    }
    return periodos;
}

} // namespace

Manager::Manager(DB::BasicORMapper& mapper, DB::Consultas& consultas, Config& config)
    : pool_(std::make_unique<Torvi::ThreadPool>(pool_size)),
      mapper_(mapper),
      consultas_(consultas),
      config_(config),
      notificacoes_(std::make_unique<DB::Model::DestinatarioNotificacaoList>(*pool_, mapper, config)),
      controller_(std::make_unique<UPS::Controller>(mapper)),
      ups_link_(std::make_unique<UPS::Protocol::PacketIOPortFinder>(
          [&config] { return config.get(&Config::com_porta_); },
          UPS::Protocol::PacketIOPortFinder::default_port_list(), periodos_do_link())),
      diagnostico_link_(std::make_unique<UPS::DiagnosticoLink>(mapper)),
      client_list_(std::make_unique<ClientList>(*pool_, mapper, config)),
      update_checker_(std::make_unique<UpdateChecker>(config)),
      limitador_login_(std::make_unique<DB::Model::LimitadorTentativas>(regras_de_login(config))) {
    // The link's silence, closing and packets drive the controller.
    controller_->connect(*ups_link_);
    // The e-mail notifier is the first listener of every stored event. Its
    // failure (a database error looking up the recipients) is reported here,
    // so the listeners after it (client shutdown, traps, SMS) still hear of
    // the event.
    controller_->evento_signal.connect(
        [this](const UPS::Controller::Equipamento& equipamento, UPS::Controller::TipoEvento tipo) {
            try {
                notificacoes_->send_mail_evento(equipamento, tipo);
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "DestinatarioNotificacaoList::send_mail_evento(): " << e.what();
            }
        });
    // Listeners of evento_signal run in connection order: the client list
    // comes after the e-mail notifier, before the SNMP agent and the SMS
    // sender.
    client_list_->conectar(*controller_);
    diagnostico_link_->conectar(*ups_link_, *controller_);
    // A setting that could not be saved goes into the activity log too (the
    // pages and the console say it to whoever changed it).
    config_.ao_falhar_gravacao([this](const std::string& texto) {
        DB::Model::Log log;
        log.created_at = DB::DateTimeField::now();
        log.mensagem = Torvi::Texto::para_latin1(texto);
        mapper_.dump(log);
    });
}

Manager::~Manager() {
    config_.ao_falhar_gravacao(nullptr);
    update_checker_.reset();
    ups_link_.reset();
    diagnostico_link_.reset();
    client_list_.reset();
    controller_.reset();
    // Mail jobs waiting for another attempt are abandoned (and logged) before
    // the pool lets the queued ones finish.
    notificacoes_.reset();
    pool_.reset();
}

}} // namespace QEL::Server
