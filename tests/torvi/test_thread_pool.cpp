#include "torvi/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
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
