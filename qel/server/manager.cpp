#include "qel/server/manager.hpp"

#include "torvi/thread_pool.hpp"

namespace QEL { namespace Server {

Manager::Manager(DB::BasicORMapper& mapper, Config& config)
    : pool_(std::make_unique<Torvi::ThreadPool>(pool_size)), mapper_(mapper), config_(config) {}

Manager::~Manager() = default;

}} // namespace QEL::Server
