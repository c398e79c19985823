#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qeltest {

// A request as a stand-in agent received it.
struct PedidoRecebido {
    std::string metodo;
    std::string uri;
    std::string content_length;  // the header as sent ("" when absent)
    std::string corpo;
    std::string de;  // the sender's address
    std::chrono::steady_clock::time_point quando;  // when its head had arrived
    // When its answer began to go out; the end of time until then.
    std::chrono::steady_clock::time_point respondido = std::chrono::steady_clock::time_point::max();
};

// Stands in for a client agent on port 15628 of one local address: records
// every request and answers each with a fixed status and body.
class AgenteFalso {
public:
    AgenteFalso(const std::string& endereco, int status = 200, std::string corpo = "");
    ~AgenteFalso();
    AgenteFalso(const AgenteFalso&) = delete;
    AgenteFalso& operator=(const AgenteFalso&) = delete;

    // Each answer goes out this long after its request arrived (a slow
    // agent); none by default.
    void demorar(std::chrono::milliseconds atraso);

    // The requests received, in the order they arrived.
    std::vector<PedidoRecebido> pedidos() const;
    // Waits until at least n requests have arrived.
    bool esperar(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Estado;  // shared with the request handlers

private:
    std::shared_ptr<Estado> estado_;
    struct Servidor;
    std::unique_ptr<Servidor> servidor_;
};

} // namespace qeltest
