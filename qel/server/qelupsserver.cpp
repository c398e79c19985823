#include "qel/paths.hpp"
#include "qel/server/main.hpp"
#include "torvi/daemon.hpp"

int main(int argc, char** argv) {
    return Torvi::Daemon::run(argc, argv, QEL::Paths::daemon_settings("qelupsserver"), [](const std::string& directory) {
        return std::make_unique<QEL::Server::Main>(directory);
    });
}
