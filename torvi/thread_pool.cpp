#include "torvi/thread_pool.hpp"

#include <exception>
#include <iostream>

namespace Torvi {

ThreadPool::ThreadPool(std::size_t workers) {
    workers_.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            workers_.push_back(std::make_shared<std::thread>(&ThreadPool::run_item, this));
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    condition_.notify_all();
    for (auto& w : workers_)
        if (w->joinable()) w->join();
}

ThreadPool& ThreadPool::operator<<(std::shared_ptr<Runnable> job) {
    if (!job) return *this;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    condition_.notify_one();
    return *this;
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
        }
        try {
            job->run();
        } catch (const std::exception& e) {
            std::cerr << "ThreadPool::run_item(): " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "ThreadPool::run_item(): unknown exception" << std::endl;
        }
        job.reset();
    }
}

} // namespace Torvi
