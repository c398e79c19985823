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

// Fixed-size pool of workers taking jobs first in, first out. Slow network
// work (SMTP conversations, HTTP calls to client computers) goes here so the
// threads that detect events never block on it.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t workers);
    // Lets the workers finish what is queued, then joins them: the wait lasts
    // as long as the slowest queued job.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job (never blocks on running jobs; the queue is unbounded).
    // An empty pointer is ignored.
    ThreadPool& operator<<(std::shared_ptr<Runnable> job);

    std::size_t size() const { return workers_.size(); }

private:
    void run_item();

    std::deque<std::shared_ptr<Runnable>> queue_;
    std::vector<std::shared_ptr<std::thread>> workers_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool stopping_ = false;
};

} // namespace Torvi
