#include "qel/client/main.hpp"
#include "qel/paths.hpp"
#include "torvi/daemon.hpp"

int main(int argc, char** argv) {
    const std::string data = QEL::Paths::data_dir();
    Torvi::Daemon::Settings settings;
    settings.data_dir = data;
    settings.pid_file = data + "/qelupsclient.pid";
    settings.error_file = data + "/qelupsclient.err";
    settings.work_dir = QEL::Paths::work_dir();
    settings.process_name = "qelupsclient";
    return Torvi::Daemon::run(argc, argv, settings, [](const std::string& directory) {
        return std::make_unique<QEL::Client::Main>(directory);
    });
}
