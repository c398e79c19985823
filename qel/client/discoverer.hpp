#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace QEL { namespace Client {

// Answers the server's discovery: every datagram on UDP 15629, whatever its
// content and whoever sent it, gets the 12 bytes "QELUPSCLIENT" back to its
// source address and port. Runs its own loop and thread from construction
// to destruction.
class Discoverer {
public:
    static constexpr unsigned short porta = 15629;
    static constexpr const char* resposta = "QELUPSCLIENT";

    // The answer to one datagram of `tamanho` bytes (only the first is
    // received, the rest is cut by the socket): always `resposta`, since any
    // datagram counts as a search. No I/O; the receive handler sends it.
    static std::string responder(const char* datagrama, std::size_t tamanho);

    // Binds the port (no address reuse) and starts answering; throws
    // Torvi::Exception naming the port when it cannot be bound.
    Discoverer();
    // Stops the loop, joins the thread and closes the socket.
    ~Discoverer();
    Discoverer(const Discoverer&) = delete;
    Discoverer& operator=(const Discoverer&) = delete;

private:
    struct Impl;  // socket, loop and thread, with the completion handlers
    std::unique_ptr<Impl> impl_;
};

}} // namespace QEL::Client
