#pragma once
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "torvi/daemon.hpp"

namespace Torvi { namespace HTTP { class Handler; class Server; } }
namespace Torvi { namespace Telnet { class Server; } }
namespace QEL { namespace Telnet { class Handler; } }
namespace QEL { class GSMModem; }
namespace QEL { class SNMPServer; }

namespace QEL { namespace Server {

class Config;
class Database;
class Manager;

// The pages are read from web/ in the working directory: without it every
// page would fail. Throws, naming the directory and what to do, when the
// current directory has no web/views.
void verificar_diretorio_web();

// Creates the data directory (with missing parents) when constructed.
struct DataDirectory {
    explicit DataDirectory(const std::string& path);
};

// Owns every long-lived object of the server process. Members are built in
// declaration order and destroyed in reverse; start() and stop() state the
// order in which services begin and end work.
class Main : public Torvi::Daemon::Service {
public:
    static constexpr int http_port = 2001;

    explicit Main(const std::string& data_directory);
    ~Main() override;

    void start() override;
    void stop() override;

    Manager& manager() { return *manager_; }
    Config& config() { return *config_; }
    Database& database() { return *database_; }

private:
    std::string data_directory_;
    DataDirectory directory_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<Manager> manager_;
    // The console on TCP 2000: serves from construction to stop().
    std::unique_ptr<Telnet::Handler> telnet_handler_;
    std::unique_ptr<Torvi::Telnet::Server> telnet_;
    std::vector<std::shared_ptr<Torvi::HTTP::Handler>> handlers_;
    std::unique_ptr<Torvi::HTTP::Server> http_;
    std::unique_ptr<SNMPServer> snmp_;
    // The SMS sender; listens to the controller's events between start() and
    // stop().
    std::unique_ptr<GSMModem> gsm_modem_;
    boost::signals2::connection gsm_modem_conexao_;
    bool started_ = false;
};

}} // namespace QEL::Server
