#include "qel/server/main.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <Poco/Exception.h>

#include "qel/server/config.hpp"
#include "qel/server/database.hpp"
#include "qel/http/handlers/routes.hpp"
#include "qel/server/manager.hpp"
#include "qel/snmp_server.hpp"
#include "torvi/exception.hpp"
#include "torvi/http/server.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"

namespace QEL { namespace Server {

namespace {

// The network library's what() is only its class name ("Net Exception");
// the start-up report must say what went wrong ("Address already in use").
std::unique_ptr<Torvi::HTTP::Server> open_http_server(int port) {
    try {
        return std::make_unique<Torvi::HTTP::Server>(port);
    } catch (const Poco::Exception& e) {
        throw Torvi::Exception(e.displayText());
    }
}

// The agent's settings. QELUPS_TEST_SNMP_TRAP_INTERVAL_MS shortens the
// repetition of the on-battery trap for the test suite only; the server
// never documents it to users.
SNMPServer::Opcoes snmp_opcoes() {
    SNMPServer::Opcoes opcoes;
    if (const char* ms = std::getenv("QELUPS_TEST_SNMP_TRAP_INTERVAL_MS"); ms && *ms)
        opcoes.intervalo_trap_bateria = std::chrono::milliseconds(std::max(1L, std::atol(ms)));
    return opcoes;
}

} // namespace

DataDirectory::DataDirectory(const std::string& path) { std::filesystem::create_directories(path); }

Main::Main(const std::string& data_directory)
    : data_directory_(data_directory),
      directory_(data_directory),
      database_(std::make_unique<Database>(data_directory + "/qelupsserver.dat")),
      config_(std::make_unique<Config>(data_directory + "/qelupsserver.cfg")),
      manager_(std::make_unique<Manager>(database_->mapper(), *config_)),
      http_(open_http_server(http_port)),
      snmp_(std::make_unique<SNMPServer>(*manager_, snmp_opcoes())) {
    HTTP::Handlers::register_routes(*http_, *manager_, handlers_);
}

Main::~Main() {
    // Reverse order of construction: the front ends go first, then the hub
    // (whose pool lets queued jobs finish), then the configuration is saved
    // and the database closed.
    snmp_.reset();
    http_.reset();
    handlers_.clear();
    manager_.reset();
    config_.reset();
    database_.reset();
}

void Main::start() {
    if (started_) return;
    snmp_->connect();
    manager_->ups_link().start();
    snmp_->start();
    http_->start();
    started_ = true;
}

void Main::stop() {
    if (!started_) return;
    started_ = false;
    http_->stop();
    snmp_->stop();
    // Stopping the link makes the controller record "Comunicacao finalizada"
    // (and write back the open run) while the database is still open.
    manager_->ups_link().stop();
    // Only now: the link's last "Comunicacao finalizada" reaches the agent.
    snmp_->disconnect();
}

}} // namespace QEL::Server
