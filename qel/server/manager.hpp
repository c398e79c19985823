#pragma once
#include <memory>

namespace Torvi { class ThreadPool; }
namespace QEL { namespace DB { class BasicORMapper; } }

namespace QEL { namespace Server {

class Config;

// The service hub: owns the worker pool and the long-lived services, and is
// how pages, console commands and notifiers reach the rest of the server.
// It holds no lock of its own; each member guards its own state.
class Manager {
public:
    Manager(DB::BasicORMapper& mapper, Config& config);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    Torvi::ThreadPool& pool() { return *pool_; }
    DB::BasicORMapper& mapper() { return mapper_; }
    Config& config() { return config_; }

    static constexpr std::size_t pool_size = 8;

private:
    // Declared first so it is destroyed last: queued jobs may still use the
    // services below while they finish.
    std::unique_ptr<Torvi::ThreadPool> pool_;
    DB::BasicORMapper& mapper_;
    Config& config_;
};

}} // namespace QEL::Server
