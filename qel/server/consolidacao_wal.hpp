#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite { class Connection; } } } }

namespace QEL { namespace Server {

// Copies the write-ahead log back into the database file on a thread and a
// connection of its own, once a `intervalo`.
//
// SQLite does this by itself at the end of a commit once the log is 1000
// pages long, on the thread that commits: the UPS link's. A checkpoint
// writes and syncs the database file, which costs that commit many
// milliseconds; and while the web pages' read-only connections keep
// snapshots open the log cannot start over, so every commit after it
// reached 1000 pages tried again. The read-write connection is therefore
// opened without automatic checkpoints, and this thread does them, in the
// passive mode that neither waits for nor blocks readers and writers.
class ConsolidacaoWal {
public:
    static constexpr std::chrono::milliseconds intervalo{1000};

    explicit ConsolidacaoWal(const std::string& path);
    ~ConsolidacaoWal();
    ConsolidacaoWal(const ConsolidacaoWal&) = delete;
    ConsolidacaoWal& operator=(const ConsolidacaoWal&) = delete;

    // Both safe to call twice.
    void start();
    void stop();

    // One checkpoint now, on the caller's thread; throws the engine's error.
    void consolidar();

private:
    void run();

    std::unique_ptr<Torvi::DB::Adapters::SQLite::Connection> connection_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable parar_;
    bool parando_ = false;
    std::string ultimo_erro_;
};

}} // namespace QEL::Server
