#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "torvi/http/handler.hpp"
#include "torvi/http/limits.hpp"

namespace Torvi { namespace HTTP {

class Session;

// What differs between the programs' servers.
struct ServerOptions {
    // Named in the Basic challenge that answers refused credentials.
    std::string realm;
    // A request body above this size gets 413 unread. Bodies above
    // Limits::collected_body_bytes are read by a worker, which then waits
    // for them until the request deadline.
    std::size_t max_body_bytes = Limits::max_body_bytes;
    // The body (HTML) of an answer that is not a success: the status and a
    // text for the reader (a RequestError's, or the status's reason). None:
    // an empty body. Must not throw.
    std::function<std::string(int status, const std::string& text)> error_page;
    // From a connection's acceptance until its whole request has arrived;
    // then 408. Tests of slow clients shorten it.
    std::chrono::milliseconds request_deadline = Limits::request_deadline;
};

// HTTP server on all local addresses, IPv6 and IPv4 on one socket: an ordered registry of path prefixes
// (first match wins, so a prefix of another route is registered after it),
// Basic challenge on refused credentials, a route's guard before its
// handler, 500 and a line on standard error when a handler throws.
//
// A Reception collects each request whole before a worker takes it (see
// Limits for the sizes, deadline and counts), so slow or idle clients hold
// no worker. Every answer says HTTP/1.1; one connection carries one request.
class Server {
public:
    using Options = ServerOptions;
    // What a route asks of a request before its handler runs, after the
    // handler's check_credentials(): true lets the handler run; false means
    // the guard has answered the request itself and the handler is not run.
    // It may read the request's parameters (Session keeps them for the
    // handler) and throw as a handler does.
    using Guard = std::function<bool(Session&)>;

    // Binds and listens (backlog 64); throws the network error when the port
    // cannot be bound. Does not serve before start(), and not again after
    // stop().
    explicit Server(int port, Options options = Options());
    // The same, but a port that cannot be bound throws Torvi::Exception with
    // the port and the reason ("porta TCP 2001: ... Address already in
    // use"): the network library's what() is only its class name.
    static std::unique_ptr<Server> abrir(int port, Options options = Options());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Registrations happen before start(); the registry is read without a
    // lock afterwards. An empty guard lets every request through.
    void register_handler(const std::string& prefix, std::shared_ptr<Handler> handler, Guard guard = Guard());
    void start();
    // Stops accepting and waits for the requests being served to finish, so
    // the handlers may go afterwards; the socket stays bound (connections
    // queue unanswered) until destruction. Safe to repeat.
    void stop();

    // The handler whose prefix the target begins with, or null.
    Handler* find_handler(const std::string& target) const;

    const Options& options() const { return options_; }

private:
    // The POCO-side factory and per-request dispatcher; defined with the
    // server so POCO stays out of this header.
    class RequestHandlerFactory;
    class RequestHandler;

    struct Route {
        std::string prefix;
        std::shared_ptr<Handler> handler;
        Guard guard;
    };
    // The route whose prefix the target begins with, or null.
    const Route* find_route(const std::string& target) const;

    const Options options_;
    struct Impl;  // the POCO server, kept out of this header
    std::unique_ptr<Impl> impl_;
    std::vector<Route> registry_;
};

}} // namespace Torvi::HTTP
