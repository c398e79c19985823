#include "torvi/thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records how many jobs run at once.
struct Gauge {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> done{0};
};

class SleepJob : public Torvi::Runnable {
public:
    SleepJob(Gauge& g, std::chrono::milliseconds d) : g_(g), d_(d) {}
    void run() override {
        int now = ++g_.running;
        int seen = g_.peak.load();
        while (now > seen && !g_.peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(d_);
        --g_.running;
        ++g_.done;
    }

private:
    Gauge& g_;
    std::chrono::milliseconds d_;
};

class ThrowJob : public Torvi::Runnable {
public:
    explicit ThrowJob(std::string text) : text_(std::move(text)) {}
    void run() override { throw std::runtime_error(text_); }

private:
    std::string text_;
};

class OrderJob : public Torvi::Runnable {
public:
    OrderJob(std::mutex& m, std::vector<int>& out, int n) : m_(m), out_(out), n_(n) {}
    void run() override {
        std::lock_guard<std::mutex> lock(m_);
        out_.push_back(n_);
    }

private:
    std::mutex& m_;
    std::vector<int>& out_;
    int n_;
};

// The destructor of the concrete job must run when the pool lets go of it.
class TrackedJob : public Torvi::Runnable {
public:
    explicit TrackedJob(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~TrackedJob() { ++destroyed_; }
    void run() override {}

private:
    std::atomic<int>& destroyed_;
};

// Swaps std::cerr's buffer for the life of the object.
class CaptureStderr {
public:
    CaptureStderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::stringstream buffer_;
    std::streambuf* old_;
};

TEST(ThreadPool, RunsAtMostItsWorkersAtOnceAndCompletesEveryJob) {
    Gauge g;
    {
        Torvi::ThreadPool pool(8);
        EXPECT_EQ(pool.size(), 8u);
        for (int i = 0; i < 20; ++i) pool << std::make_shared<SleepJob>(g, 60ms);
        ASSERT_TRUE([&] {
            for (int i = 0; i < 500 && g.done < 20; ++i) std::this_thread::sleep_for(10ms);
            return g.done == 20;
        }());
    }
    EXPECT_EQ(g.done, 20);
    EXPECT_LE(g.peak, 8);
    EXPECT_GE(g.peak, 2);  // they do run in parallel
}

// Holds every job that runs until opened.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // True once n jobs wait at the gate (within a few seconds).
    bool waiting(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
    }
    int waiting_now() {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

class GateJob : public Torvi::Runnable {
public:
    GateJob(Gate& gate, std::atomic<int>& done) : gate_(gate), done_(done) {}
    void run() override {
        gate_.pass();
        ++done_;
    }

private:
    Gate& gate_;
    std::atomic<int>& done_;
};

// A pool that grows: it starts with its minimum, adds a worker only for a
// job that no idle worker can take, never passes its maximum, and keeps
// what it started. The jobs wait at a gate, so no worker is free again
// before the count is taken.
TEST(ThreadPool, GrowingPoolAddsWorkersOnlyForJobsThatWouldWait) {
    struct Caso {
        std::size_t minimum, maximum;
        int jobs;                   // queued at once
        std::size_t workers_after;  // workers the pool then holds
    };
    for (const Caso c : {Caso{2, 16, 1, 2}, Caso{2, 16, 2, 2}, Caso{2, 16, 5, 5}, Caso{2, 16, 40, 16},
                         Caso{0, 3, 1, 1}, Caso{0, 3, 10, 3}}) {
        SCOPED_TRACE(std::to_string(c.minimum) + ".." + std::to_string(c.maximum) + ", " + std::to_string(c.jobs) +
                     " jobs");
        Gate gate;
        std::atomic<int> done{0};
        {
            Torvi::ThreadPool pool(c.minimum, c.maximum);
            EXPECT_EQ(pool.size(), c.minimum);
            for (int i = 0; i < c.jobs; ++i) pool << std::make_shared<GateJob>(gate, done);
            const int running = std::min(c.jobs, static_cast<int>(c.maximum));
            EXPECT_TRUE(gate.waiting(running));
            EXPECT_EQ(pool.size(), c.workers_after);
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(gate.waiting_now(), running) << "more jobs ran at once than the pool has workers";
            gate.open();
        }
        EXPECT_EQ(done, c.jobs);
    }
}

TEST(ThreadPool, GrowingPoolReusesAnIdleWorker) {
    std::atomic<int> destroyed{0};
    Torvi::ThreadPool pool(1, 16);
    for (int i = 0; i < 50; ++i) {
        // A worker lets go of its job once it counts as idle again.
        pool << std::make_shared<TrackedJob>(destroyed);
        ASSERT_TRUE([&] {
            for (int n = 0; n < 2000 && destroyed <= i; ++n) std::this_thread::sleep_for(1ms);
            return destroyed == i + 1;
        }());
    }
    EXPECT_EQ(pool.size(), 1u);
}

TEST(ThreadPool, ThrowingJobIsReportedAndTheWorkerLivesOn) {
    CaptureStderr capture;
    std::mutex m;
    std::vector<int> order;
    {
        Torvi::ThreadPool pool(1);
        pool << std::make_shared<ThrowJob>("falhou x") << std::make_shared<OrderJob>(m, order, 1);
    }
    EXPECT_NE(capture.text().find("ThreadPool::run_item(): falhou x\n"), std::string::npos) << capture.text();
    EXPECT_EQ(order, std::vector<int>{1});
}

TEST(ThreadPool, DestructionRunsWhatIsQueuedInOrder) {
    std::mutex m;
    std::vector<int> order;
    Gauge g;
    std::atomic<int> destroyed{0};
    {
        Torvi::ThreadPool pool(1);
        // The first job keeps the only worker busy while the rest queue up.
        pool << std::make_shared<SleepJob>(g, 100ms);
        for (int i = 0; i < 10; ++i) pool << std::make_shared<OrderJob>(m, order, i);
        for (int i = 0; i < 5; ++i) pool << std::make_shared<TrackedJob>(destroyed);
        pool << std::shared_ptr<Torvi::Runnable>();  // ignored
    }
    EXPECT_EQ(g.done, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(destroyed, 5);
}

TEST(ThreadPool, IdlePoolStopsPromptly) {
    auto t0 = std::chrono::steady_clock::now();
    { Torvi::ThreadPool pool(8); }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

} // namespace
