#pragma once
#include <string>

#include "torvi/daemon.hpp"

namespace QEL { namespace Client {

// The client agent's assembly. It answers nothing yet: the discovery
// responder and the HTTP endpoints join it as they are built.
class Main : public Torvi::Daemon::Service {
public:
    explicit Main(const std::string& data_directory);
    void start() override {}
    void stop() override {}

private:
    std::string data_directory_;
};

}} // namespace QEL::Client
