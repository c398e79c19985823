#include "torvi/thread_pool.hpp"
#include "torvi/texto.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

namespace Torvi {

ThreadPool::ThreadPool(std::size_t workers) : ThreadPool(workers, workers) {}

ThreadPool::ThreadPool(std::size_t minimum, std::size_t maximum) : maximum_(std::max(minimum, maximum)) {
    workers_.reserve(maximum_);
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < minimum; ++i) start_worker();
    } catch (...) {
        // Workers already started must not outlive a pool that failed to build.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        condition_.notify_all();
        for (auto& w : workers_) w->join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    std::vector<std::shared_ptr<std::thread>> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        workers = workers_;
    }
    condition_.notify_all();
    for (auto& w : workers)
        if (w->joinable()) w->join();
}

// Called with the mutex held. A worker counts as idle from its start, so
// jobs queued before it first waits do not start more.
void ThreadPool::start_worker() {
    workers_.push_back(std::make_shared<std::thread>(&ThreadPool::run_item, this));
    ++idle_;
}

ThreadPool& ThreadPool::operator<<(std::shared_ptr<Runnable> job) {
    if (!job) return *this;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
        // Idle workers are those not running a job, including those already
        // woken for earlier jobs: a job beyond them needs a worker of its own.
        if (!stopping_ && queue_.size() > idle_ && workers_.size() < maximum_) {
            try {
                start_worker();
            } catch (const std::exception& e) {
                // The job waits for a worker already there.
                Torvi::Diagnostico() << "ThreadPool: nao foi possivel iniciar outro trabalhador (" << e.what()
                                     << "); o trabalho espera um dos " << workers_.size() << " existentes";
            }
        }
    }
    condition_.notify_one();
    return *this;
}

std::size_t ThreadPool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

void ThreadPool::run_item() {
    for (;;) {
        std::shared_ptr<Runnable> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A stop request is only honoured once the queue is empty, so
            // destruction drains what was queued.
            condition_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
        }
        try {
            job->run();
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "ThreadPool::run_item(): " << e.what();
        } catch (...) {
            Torvi::Diagnostico() << "ThreadPool::run_item(): unknown exception";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++idle_;
        }
        job.reset();
    }
}

} // namespace Torvi
