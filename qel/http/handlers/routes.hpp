#pragma once
#include <memory>
#include <vector>

namespace Torvi { namespace HTTP { class Server; class Handler; } }
namespace QEL { namespace Server { class Manager; } }

namespace QEL { namespace HTTP { namespace Handlers {

// Builds one handler per route, keeps it in `handlers` and registers it with
// `server` in the order of the route table: with first-match dispatch, every
// longer path comes before the shorter prefix it begins with, and "/" last.
void register_routes(Torvi::HTTP::Server& server, Server::Manager& manager,
                     std::vector<std::shared_ptr<Torvi::HTTP::Handler>>& handlers);

}}} // namespace QEL::HTTP::Handlers
