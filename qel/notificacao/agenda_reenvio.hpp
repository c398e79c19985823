#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Torvi { class ThreadPool; }

namespace QEL {

class MailJob;

// Holds mail jobs that failed for a reason that may pass (server down, no
// greeting, login refused) until their next attempt is due, then queues them
// on the worker pool again. The waiting happens on this object's own thread,
// so no pool worker sleeps through a pause.
//
// Jobs keep only a weak reference to the agenda: once it is gone (the server
// is stopping) a failure is final.
class AgendaReenvio {
public:
    using Pausas = std::vector<std::chrono::milliseconds>;

    // `pausas[i]` is the wait before attempt i + 2; a job is tried
    // pausas.size() + 1 times in all. The pool must outlive the agenda.
    AgendaReenvio(Torvi::ThreadPool& pool, Pausas pausas);
    // Stops the thread; every job still waiting is abandoned (each logs its
    // last failure as final).
    ~AgendaReenvio();
    AgendaReenvio(const AgendaReenvio&) = delete;
    AgendaReenvio& operator=(const AgendaReenvio&) = delete;

    // The wait before the next attempt of a job that has failed `falhas`
    // times, or nothing when it has used all its attempts.
    std::optional<std::chrono::milliseconds> pausa(int falhas) const;

    // Queues `job` on the pool once `pausa` has passed.
    void agendar(std::shared_ptr<MailJob> job, std::chrono::milliseconds pausa);

    // Jobs waiting for their next attempt.
    std::size_t pendentes() const;

    // The server's pauses: 30 s, then 2 min (tests give their own to the
    // notifier's constructor).
    static Pausas pausas_padrao();

private:
    using Clock = std::chrono::steady_clock;

    void run();

    Torvi::ThreadPool& pool_;
    const Pausas pausas_;
    // Guards agenda_ and parar_.
    mutable std::mutex mutex_;
    std::condition_variable mudou_;
    std::multimap<Clock::time_point, std::shared_ptr<MailJob>> agenda_;
    bool parar_ = false;
    std::thread thread_;
};

} // namespace QEL
