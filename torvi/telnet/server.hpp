#pragma once
#include <chrono>
#include <memory>
#include <string>

namespace Torvi { namespace Telnet {

class Handler;

// A telnet server that serves one session at a time, on its own event loop
// and thread: it accepts a connection, runs the opening negotiation, hands
// the session to the handler and closes the connection when the handler
// returns. A client that connects meanwhile is accepted by the system but
// not served (nothing is written to it) until the session before it ends.
//
// Every session starts with a deadline (`prazo_inicial`, from the moment it
// is served): the negotiation, and whatever the handler does before it lifts
// the deadline (the console's login), must be over by then, so a client that
// connects and stays silent cannot keep the console from everyone else.
//
// A failure of a session or of the handler is written to standard error as
// "Torvi::Telnet::Server::run(): " and its text; the next client is served.
class Server {
public:
    struct Opcoes {
        // "::": every address, IPv6 and IPv4 on one socket (IPv4 alone where
        // the kernel has no IPv6); or one address of either family.
        std::string endereco = "::";
        std::chrono::milliseconds prazo_inicial{std::chrono::seconds(60)};
        std::string aviso_prazo = "\nTempo esgotado.\n";
    };

    // Binds and listens (address reuse on, the system's largest backlog);
    // throws Torvi::Exception naming the port and the reason ("porta TCP
    // 2000: Address already in use") when it cannot. Port 0 takes any free
    // port (tests). Serves from start() on.
    Server(unsigned short port, std::string banner, Handler& handler, Opcoes opcoes);
    Server(unsigned short port, std::string banner, Handler& handler);
    // stop().
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Both safe to call twice. stop() ends the current session at its next
    // wait (its reads and pauses return at once) and joins the thread;
    // connections waiting to be served stay queued until start() again or
    // destruction.
    void start();
    void stop();

    // The bound port.
    unsigned short porta() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}} // namespace Torvi::Telnet
