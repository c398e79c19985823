#pragma once
#include <string>

namespace QEL { namespace Server {

// The database holds password hashes and notification addresses, so it and
// its journal files ("-wal", "-shm", "-journal") are for their owner only,
// whatever the umask (the daemon runs with umask 0). To be called before the
// database is opened: creates the file with mode 0600 when it does not
// exist, and takes every group and other permission off the file and any
// journal file left from an earlier run. The engine gives the journal files
// it creates later the mode of the database file.
//
// Throws Torvi::Exception naming the file and the system's reason when a
// file cannot be created or its mode changed.
void restringir_arquivos_banco(const std::string& caminho);

}} // namespace QEL::Server
