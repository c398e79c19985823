#include "qel/client/main.hpp"
#include "qel/paths.hpp"
#include "torvi/daemon.hpp"

int main(int argc, char** argv) {
    return Torvi::Daemon::run(argc, argv, QEL::Paths::daemon_settings("qelupsclient"), [](const std::string& directory) {
        return std::make_unique<QEL::Client::Main>(directory);
    });
}
