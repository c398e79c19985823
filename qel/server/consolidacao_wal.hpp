#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite { class Connection; } } } }

namespace QEL { namespace Server {

// Copies the write-ahead log back into the database file on a thread and a
// connection of its own, four times a second, and sees that the log starts
// over. Small, frequent checkpoints keep each sync of the database file
// short, and with it the wait of a commit's sync queued behind it.
//
// SQLite checkpoints by itself at the end of a commit once the log is 1000
// pages long, on the thread that commits: the UPS link's. A checkpoint
// writes and syncs the database file, which costs that commit many
// milliseconds. The read-write connection is therefore opened without
// automatic checkpoints, and this thread does them, in the passive mode
// that neither waits for nor blocks readers and writers.
//
// The log starts over at the beginning of the file (the next commit then
// overwrites blocks the file already has, a cheap sync) only when it was
// copied whole while no reader was using it. Pages that read without a
// pause (a few clients on heavy history pages) always leave a reader in
// it, and the log then grows at every commit, each one paying the file
// system's journal for the new size. So when the log holds more than
// `quadros_para_recomecar` pages, the checkpoint is done through
// `sem_leitores`, which runs it while no read-only connection is lent (the
// pages wait for it, a moment).
class ConsolidacaoWal {
public:
    static constexpr std::chrono::milliseconds intervalo{250};
    static constexpr int quadros_para_recomecar = 250;

    // Runs the given action while no reader uses the database.
    using SemLeitores = std::function<void(const std::function<void()>& acao)>;

    explicit ConsolidacaoWal(const std::string& path, SemLeitores sem_leitores = nullptr);
    ~ConsolidacaoWal();
    ConsolidacaoWal(const ConsolidacaoWal&) = delete;
    ConsolidacaoWal& operator=(const ConsolidacaoWal&) = delete;

    // Both safe to call twice.
    void start();
    void stop();

    // One passive checkpoint now, on the caller's thread; the pages the log
    // then holds. Throws the engine's error.
    int consolidar();
    // What the thread does each `intervalo`: a checkpoint, and one without
    // readers when the log has not started over for too long.
    void ciclo();

private:
    void run();

    std::unique_ptr<Torvi::DB::Adapters::SQLite::Connection> connection_;
    const SemLeitores sem_leitores_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable parar_;
    bool parando_ = false;
    std::string ultimo_erro_;
};

}} // namespace QEL::Server
