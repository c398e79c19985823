#include "qel/client/main.hpp"
#include "qel/paths.hpp"
#include "torvi/daemon.hpp"

int main(int argc, char** argv) {
    Torvi::Daemon::Settings settings = QEL::Paths::daemon_settings("qelupsclient");
    // The agent runs the operator's scripts as root: what they create is
    // private unless a script says otherwise.
    settings.umask = 077;
    return Torvi::Daemon::run(argc, argv, settings, [](const std::string& directory) {
        return std::make_unique<QEL::Client::Main>(directory);
    });
}
