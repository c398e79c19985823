/*
 * Delays mail retries until they are due. agendar puts a job into a multimap keyed by its due time
 * and wakes the thread. run sleeps until the earliest due time or a change, takes the due job out
 * and hands it to the pool. The destructor sets parar_ and empties the agenda under the mutex,
 * joins the thread, then abandons the taken jobs outside the lock.
 */
#include "qel/notificacao/agenda_reenvio.hpp"

#include <exception>
#include <string>

#include "torvi/texto.hpp"
#include "qel/notificacao/mail_job.hpp"
#include "torvi/thread_pool.hpp"

namespace QEL {

AgendaReenvio::AgendaReenvio(Torvi::ThreadPool& pool, Pausas pausas)
    : pool_(pool), pausas_(std::move(pausas)), thread_([this] { run(); }) {}

AgendaReenvio::~AgendaReenvio() {
    std::multimap<Clock::time_point, std::shared_ptr<MailJob>> abandonados;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parar_ = true;
        abandonados.swap(agenda_);
    }
    mudou_.notify_all();
    thread_.join();
    for (auto& [quando, job] : abandonados) {
        try {
            job->abandonar();
        } catch (const std::exception& e) {
            Torvi::diagnostico(std::string("AgendaReenvio::~AgendaReenvio(): ") + e.what());
        }
    }
}

std::optional<std::chrono::milliseconds> AgendaReenvio::pausa(int falhas) const {
    // falhas 1 gives pausas_[0]; with the two default pauses, falhas 3 gives nothing.
    if (falhas < 1 || static_cast<std::size_t>(falhas) > pausas_.size()) return std::nullopt;
    return pausas_[static_cast<std::size_t>(falhas) - 1];
}

void AgendaReenvio::agendar(std::shared_ptr<MailJob> job, std::chrono::milliseconds pausa) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!parar_) {
            agenda_.emplace(Clock::now() + pausa, std::move(job));
            job.reset();
        }
    }
    // Scheduled while stopping: nobody will run it again.
    if (job) job->abandonar();
    mudou_.notify_all();
}

std::size_t AgendaReenvio::pendentes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agenda_.size();
}

void AgendaReenvio::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!parar_) {
        if (agenda_.empty()) {
            mudou_.wait(lock);
            continue;
        }
        const auto primeiro = agenda_.begin();
        if (primeiro->first > Clock::now()) {
            // Wakes at the due time or on a new job, which may be earlier; the loop then looks at
            // begin() again.
            mudou_.wait_until(lock, primeiro->first);
            continue;
        }
        std::shared_ptr<MailJob> job = std::move(primeiro->second);
        agenda_.erase(primeiro);
        // Unlocked while the pool takes the job, so agendar and the destructor are not held up
        // meanwhile.
        lock.unlock();
        pool_ << job;
        lock.lock();
    }
}

AgendaReenvio::Pausas AgendaReenvio::pausas_padrao() { return {std::chrono::seconds(30), std::chrono::minutes(2)}; }

} // namespace QEL
