#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Torvi {

// A job for the worker pool. Jobs are owned through shared pointers made
// from their concrete type, so the concrete destructor runs when the last
// owner lets go.
class Runnable {
public:
    virtual void run() = 0;

protected:
    ~Runnable() = default;
};

// Pool of workers taking jobs first in, first out. Slow network work (SMTP
// conversations, HTTP calls to client computers) goes here so the threads
// that detect events never block on it.
class ThreadPool {
public:
    // A fixed number of workers, all started here.
    explicit ThreadPool(std::size_t workers);
    // `minimum` workers started here; one more is started, up to `maximum`,
    // whenever a job is queued while no idle worker is left to take it.
    // Workers once started stay until the destructor. For pools that are
    // mostly idle, like a web server's, whose threads would otherwise all be
    // made at start-up for the odd burst.
    ThreadPool(std::size_t minimum, std::size_t maximum);
    // Lets the workers finish what is queued, then joins them: the wait lasts
    // as long as the slowest queued job.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job (never blocks on running jobs; the queue is unbounded).
    // An empty pointer is ignored.
    ThreadPool& operator<<(std::shared_ptr<Runnable> job);

    // Workers started so far.
    std::size_t size() const;

private:
    void run_item();
    void start_worker();

    std::deque<std::shared_ptr<Runnable>> queue_;
    std::vector<std::shared_ptr<std::thread>> workers_;
    std::size_t maximum_;
    std::size_t idle_ = 0;  // workers not running a job
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool stopping_ = false;
};

} // namespace Torvi
