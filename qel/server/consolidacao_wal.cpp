/*
 * Runs passive WAL checkpoints on a background thread with a connection of its own. start()
 * launches run(), which calls ciclo() every intervalo until stop() sets parando_ and wakes it
 * through parar_. mutex_ guards parando_ and ultimo_erro_, and the destructor calls stop().
 */
#include "qel/server/consolidacao_wal.hpp"

#include <any>
#include <iostream>

#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Server {

using Torvi::DB::Adapters::SQLite::Connection;

ConsolidacaoWal::ConsolidacaoWal(const std::string& path, SemLeitores sem_leitores)
    : connection_(std::make_unique<Connection>(path)), sem_leitores_(std::move(sem_leitores)) {}

ConsolidacaoWal::~ConsolidacaoWal() { stop(); }

void ConsolidacaoWal::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once stop() has run, parando_ stays true, so the thread can never be started again.
    if (thread_.joinable() || parando_) return;
    thread_ = std::thread([this] { run(); });
}

void ConsolidacaoWal::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parando_ = true;
    }
    parar_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int ConsolidacaoWal::consolidar() {
    // One row: busy, pages in the log, pages copied into the file.
    auto checkpoint = connection_->create_statement("PRAGMA wal_checkpoint(PASSIVE)");
    if (!checkpoint.step()) return 0;
    const auto& quadros = checkpoint.columns()[std::size_t(1)].value;
    return quadros.has_value() ? std::any_cast<int>(quadros) : 0;
}

void ConsolidacaoWal::ciclo() {
    // Example: if 300 pages remain in the log, 300 > 250, so a second checkpoint runs while no
    // reader holds the log. With no sem_leitores_, that second checkpoint is skipped.
    if (consolidar() > quadros_para_recomecar && sem_leitores_) sem_leitores_([this] { consolidar(); });
}

void ConsolidacaoWal::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!parar_.wait_for(lock, intervalo, [this] { return parando_; })) {
        // The lock is released during the checkpoint, so stop() can set parando_ without waiting
        // for it to finish.
        lock.unlock();
        std::string erro;
        try {
            ciclo();
        } catch (const std::exception& e) {
            erro = e.what();
        }
        lock.lock();
        // A full disk fails every attempt: one line per cause, not one a
        // second.
        if (!erro.empty() && erro != ultimo_erro_)
            Torvi::Diagnostico() << "ConsolidacaoWal::run(): " << erro;
        ultimo_erro_ = erro;
    }
}

}} // namespace QEL::Server
