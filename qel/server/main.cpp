#include "qel/server/main.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include <Poco/Exception.h>

#include "qel/notificacao/gsm_modem.hpp"
#include "qel/config/config.hpp"
#include "qel/server/database.hpp"
#include "qel/http/handlers/acesso.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/metricas.hpp"
#include "qel/http/handlers/routes.hpp"
#include "qel/server/manager.hpp"
#include "qel/update/update_checker.hpp"
#include "qel/snmp/snmp_server.hpp"
#include "qel/telnet/handler.hpp"
#include "torvi/exception.hpp"
#include "torvi/http/server.hpp"
#include "torvi/telnet/server.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Server {

namespace {

// The agent's settings. QELUPS_TEST_SNMP_TRAP_INTERVAL_MS shortens the
// repetition of the on-battery trap for the test suite only; the server
// never documents it to users.
SNMPServer::Opcoes snmp_opcoes() {
    SNMPServer::Opcoes opcoes;
    if (const char* ms = std::getenv("QELUPS_TEST_SNMP_TRAP_INTERVAL_MS"); ms && *ms)
        opcoes.intervalo_trap_bateria = std::chrono::milliseconds(std::max(1L, std::atol(ms)));
    return opcoes;
}

// The web interface's server: its login's name, and the default limits
// (its forms are small).
Torvi::HTTP::Server::Options http_opcoes() {
    Torvi::HTTP::Server::Options opcoes;
    opcoes.realm = HTTP::Handlers::Acesso::realm;
    // Every answer that is not a success is a page of the site that says why.
    opcoes.error_page = HTTP::Handlers::pagina_de_erro;
    return opcoes;
}

} // namespace

void verificar_diretorio_web() {
    std::error_code erro;
    if (std::filesystem::is_directory("web/views", erro)) return;
    const std::filesystem::path atual = std::filesystem::current_path(erro);
    throw Torvi::Exception("o diretório de trabalho " + (erro ? std::string(".") : atual.string()) +
                           " não tem o diretório web/ com as páginas (web/views). Inicie o servidor em primeiro "
                           "plano a partir do diretório da instalação, o que contém web/; com --daemonize, o "
                           "diretório é o de QELUPS_WORK_DIR (padrão /usr/local/qel).");
}

DataDirectory::DataDirectory(const std::string& path) { std::filesystem::create_directories(path); }

Main::Main(const std::string& data_directory)
    : data_directory_(data_directory),
      directory_(data_directory),
      database_(std::make_unique<Database>(data_directory + "/qelupsserver.dat")),
      config_(std::make_unique<Config>(data_directory + "/qelupsserver.cfg")),
      manager_(std::make_unique<Manager>(database_->mapper(), database_->consultas(), *config_)),
      telnet_handler_(std::make_unique<Telnet::Handler>(*manager_)),
      telnet_(std::make_unique<Torvi::Telnet::Server>(Telnet::Handler::porta, Telnet::Handler::banner,
                                                      *telnet_handler_, Telnet::Handler::opcoes_servidor(*config_))),
      http_(Torvi::HTTP::Server::abrir(http_port, http_opcoes())),
      snmp_(std::make_unique<SNMPServer>(manager_->mapper(), manager_->controller(), *config_, snmp_opcoes())),
      gsm_modem_(std::make_unique<GSMModem>(manager_->mapper(), *config_)) {
    // Ahead of the pages' routes, whose "/" takes every other path.
    SNMPServer* snmp = snmp_.get();
    GSMModem* modem = gsm_modem_.get();
    auto metricas = std::make_shared<HTTP::Handlers::Metricas>(
        *manager_, HTTP::Handlers::Metricas::Fontes{[snmp] { return snmp->seconds_on_battery(); },
                                                     [modem] { return modem->envios().retrato(); }});
    handlers_.push_back(metricas);
    http_->register_handler("/metrics", metricas);
    HTTP::Handlers::register_routes(*http_, *manager_, handlers_);
    telnet_->start();
}

Main::~Main() {
    // Reverse order of construction: the front ends go first, then the hub
    // (whose pool lets queued jobs finish), then the configuration is saved
    // and the database closed.
    gsm_modem_conexao_.disconnect();
    gsm_modem_.reset();
    snmp_.reset();
    http_.reset();
    handlers_.clear();
    telnet_.reset();
    telnet_handler_.reset();
    // The banner reads the hub's diagnostics, which go with the hub.
    HTTP::Handlers::definir_faixa_estado(nullptr);
    manager_.reset();
    config_.reset();
    database_.reset();
}

void Main::start() {
    if (started_) return;
    snmp_->connect();
    GSMModem* modem = gsm_modem_.get();
    gsm_modem_conexao_ = manager_->controller().evento_signal.connect(
        [modem](const UPS::Controller::Equipamento& equipamento, UPS::Controller::TipoEvento tipo) {
            try {
                modem->event_arrived(equipamento, tipo);
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "GSMModem::event_arrived(): " << e.what();
            }
        });
    manager_->ups_link().start();
    snmp_->start();
    http_->start();
    // Only a server that has started checks for updates (or says that it
    // will not): a failed start says nothing but its reason.
    manager_->update_checker().start_check();
    started_ = true;
}

void Main::stop() {
    // The console first, whether or not start() ran: a command of a session
    // still open must not restart the UPS link stopped below.
    telnet_->stop();
    if (!started_) return;
    started_ = false;
    http_->stop();
    snmp_->stop();
    // Stopping the link makes the controller record "Comunicacao finalizada"
    // (and write back the open run) while the database is still open.
    manager_->ups_link().stop();
    // Only now: the link's last "Comunicacao finalizada" reaches the agent
    // and the SMS sender.
    snmp_->disconnect();
    gsm_modem_conexao_.disconnect();
}

}} // namespace QEL::Server
