#include <malloc.h>

#include "qel/paths.hpp"
#include "qel/server/main.hpp"
#include "torvi/daemon.hpp"

int main(int argc, char** argv) {
    // About thirty threads (the pools, the link, the web, the console),
    // nearly all of them idle: glibc's default of one malloc arena per
    // thread up to eight per core keeps a megabyte or more of half-used
    // arenas resident for nothing. Two serve them without contention.
    ::mallopt(M_ARENA_MAX, 2);
    Torvi::Daemon::Settings settings = QEL::Paths::daemon_settings("qelupsserver");
    // Its files (settings with passwords, the database, logs) readable by
    // its group at most; nothing for others.
    settings.umask = 027;
    return Torvi::Daemon::run(argc, argv, settings, [](const std::string& directory) {
        // In the working directory the daemon changed to, or the one the
        // foreground server was started in.
        QEL::Server::verificar_diretorio_web();
        return std::make_unique<QEL::Server::Main>(directory);
    });
}
