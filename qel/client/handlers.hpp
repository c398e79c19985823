#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "torvi/exception.hpp"
#include "torvi/http/handler.hpp"
#include "torvi/http/session.hpp"

namespace Torvi { namespace HTTP { class Server; } }
namespace QEL { namespace Client {
class Config;
class Manager;
class ServidoresAutorizados;
}}

// The agent's endpoints, called by the server's client jobs.
namespace QEL { namespace HTTP { namespace Handlers {

// An endpoint that obeys only the servers of "[servidor] enderecos": a
// request from any other address gets 403 and a system-log line naming the
// address, and nothing else happens.
class HandlerAgente : public Torvi::HTTP::Handler {
public:
    HandlerAgente(Client::Manager& manager, const Client::ServidoresAutorizados& servidores)
        : manager_(manager), servidores_(servidores) {}
    void handle(Torvi::HTTP::Session& session) final;

protected:
    virtual void atender(Torvi::HTTP::Session& session) = 0;
    Client::Manager& manager_;

private:
    const Client::ServidoresAutorizados& servidores_;
};

// "/desligar": shut down (or hibernate, when preferred) after "timeout" s.
class Desligamento : public HandlerAgente {
public:
    Desligamento(Client::Manager& manager, const Client::ServidoresAutorizados& servidores,
                 const Client::Config& config);

protected:
    void atender(Torvi::HTTP::Session& session) override;

private:
    bool preferir_hibernar_;
};

// "/naoDesligar": drop the pending action; 409 when an action is under way,
// which cannot be stopped.
class CancelamentoDesligamento : public HandlerAgente {
public:
    using HandlerAgente::HandlerAgente;

protected:
    void atender(Torvi::HTTP::Session& session) override;
};

// "/executar": run the request body as a script after "timeout" s; an empty
// (or blank) script is refused with 400.
class ExecutarScript : public HandlerAgente {
public:
    using HandlerAgente::HandlerAgente;
    static constexpr std::size_t limite_corpo = 1024 * 1024;
    static constexpr std::chrono::seconds prazo_corpo{10};

protected:
    void atender(Torvi::HTTP::Session& session) override;
};

// "/ping": answers "Pong!".
class Ping : public HandlerAgente {
public:
    using HandlerAgente::HandlerAgente;

protected:
    void atender(Torvi::HTTP::Session& session) override;
};

// "/hibernar": hibernates at once, on the request thread.
class Hibernar : public HandlerAgente {
public:
    using HandlerAgente::HandlerAgente;

protected:
    void atender(Torvi::HTTP::Session& session) override;
};

// A "timeout" the agent cannot act on; the request is answered 400.
class TimeoutInvalido : public Torvi::Exception {
public:
    using Torvi::Exception::Exception;
};

// The delay in "timeout": 60 when absent; otherwise a decimal integer of 0
// or more with nothing around it (no blank, no sign), or TimeoutInvalido.
int ler_timeout(const Torvi::HTTP::Params& params);

// Creates the five endpoints and registers them in route order.
void register_client_routes(Torvi::HTTP::Server& server, Client::Manager& manager,
                            const Client::ServidoresAutorizados& servidores, const Client::Config& config,
                            std::vector<std::shared_ptr<Torvi::HTTP::Handler>>& handlers);

}}} // namespace QEL::HTTP::Handlers
