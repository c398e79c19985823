#pragma once
#include <memory>
#include <string>
#include <vector>

#include "torvi/daemon.hpp"

namespace Torvi { namespace HTTP { class Handler; class Server; } }

namespace QEL { namespace Client {

class Config;
class Discoverer;
class Manager;
class ServidoresAutorizados;

// The client agent's assembly. Members are built in declaration order and
// destroyed in reverse: the discovery responder and the web endpoints go
// before the manager they call, and the configuration is written back last.
class Main : public Torvi::Daemon::Service {
public:
    static constexpr int http_port = 15628;

    explicit Main(const std::string& data_directory);
    ~Main() override;

    void start() override;
    void stop() override;

    // The script file of the manager, in the data directory.
    static std::string script_path(const std::string& data_directory) {
        return data_directory + "/qelupsclient_script.sh";
    }

    // Creates the data directory (with missing parents) and makes it
    // private: the script run as root is written there.
    struct DataDirectory {
        explicit DataDirectory(const std::string& path);
    };

private:
    std::string data_directory_;
    DataDirectory directory_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<Manager> manager_;
    std::unique_ptr<ServidoresAutorizados> servidores_;
    std::vector<std::shared_ptr<Torvi::HTTP::Handler>> handlers_;
    std::unique_ptr<Torvi::HTTP::Server> http_;
    std::unique_ptr<Discoverer> discoverer_;
    bool started_ = false;
};

}} // namespace QEL::Client
