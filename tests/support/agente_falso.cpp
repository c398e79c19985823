/*
 * Stands in for a client agent over HTTP so tests can see what is sent to it and how slowly it
 * answers. The constructor binds a Poco ServerSocket on port 15628 of the given address and starts
 * an HTTPServer whose factory makes one Handler per request. Every handler shares one Estado
 * through a shared_ptr: it records the request under the mutex, sleeps out the configured delay,
 * stamps when the answer starts and sends the fixed status and body. pedidos() copies the records
 * and orders them by arrival.
 */
#include "support/agente_falso.hpp"

#include <algorithm>
#include <istream>
#include <iterator>
#include <thread>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "support/process.hpp"

namespace qeltest {

// status and corpo are set in the constructor before the server starts and then only read; atraso
// and pedidos change while handlers run, so they are touched only under mutex.
struct AgenteFalso::Estado {
    int status;
    std::string corpo;
    std::chrono::milliseconds atraso{0};
    mutable std::mutex mutex;
    std::vector<PedidoRecebido> pedidos;
};

namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(std::shared_ptr<AgenteFalso::Estado> estado) : estado_(std::move(estado)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        PedidoRecebido p;
        p.quando = std::chrono::steady_clock::now();
        p.metodo = request.getMethod();
        p.uri = request.getURI();
        p.content_length = request.get("Content-Length", "");
        p.de = request.clientAddress().host().toString();
        // Reads the body until its stream ends.
        p.corpo.assign(std::istreambuf_iterator<char>(request.stream()), {});
        std::chrono::milliseconds atraso;
        std::size_t indice;
        {
            std::lock_guard<std::mutex> guard(estado_->mutex);
            atraso = estado_->atraso;
            // The index keeps pointing at this request later, since entries are only ever
            // appended, never removed.
            indice = estado_->pedidos.size();
            estado_->pedidos.push_back(p);
        }
        // The delay counts from the head's arrival, so reading the body is part of it: with 300 ms
        // set and 100 ms spent on the body, the handler sleeps about 200 ms.
        std::this_thread::sleep_until(p.quando + atraso);
        {
            // Stamped before the answer is written: nobody can have it
            // before this moment.
            std::lock_guard<std::mutex> guard(estado_->mutex);
            // Written under the lock because pedidos() may be copying the vector from another
            // thread.
            estado_->pedidos[indice].respondido = std::chrono::steady_clock::now();
        }
        response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(estado_->status));
        // A set Content-Length tells the client where the body ends without closing the
        // connection.
        response.setContentLength(static_cast<std::streamsize>(estado_->corpo.size()));
        std::ostream& saida = response.send();
        saida << estado_->corpo;
        saida.flush();
    }

private:
    std::shared_ptr<AgenteFalso::Estado> estado_;
};

class Fabrica : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Fabrica(std::shared_ptr<AgenteFalso::Estado> estado) : estado_(std::move(estado)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(estado_);
    }

private:
    std::shared_ptr<AgenteFalso::Estado> estado_;
};

} // namespace

struct AgenteFalso::Servidor {
    Poco::Net::ServerSocket socket;
    std::unique_ptr<Poco::Net::HTTPServer> http;
};

AgenteFalso::AgenteFalso(const std::string& endereco, int status, std::string corpo)
    : estado_(std::make_shared<Estado>()), servidor_(std::make_unique<Servidor>()) {
    estado_->status = status;
    estado_->corpo = std::move(corpo);
    // The second argument allows reuse of the address, so a test can bind the port soon after an
    // earlier server on it closed.
    servidor_->socket.bind(Poco::Net::SocketAddress(endereco, 15628), true);
    servidor_->socket.listen(64);
    // The server takes ownership of the factory and the parameters given to it with new.
    servidor_->http = std::make_unique<Poco::Net::HTTPServer>(new Fabrica(estado_), servidor_->socket,
                                                              new Poco::Net::HTTPServerParams);
    servidor_->http->start();
}

void AgenteFalso::demorar(std::chrono::milliseconds atraso) {
    std::lock_guard<std::mutex> guard(estado_->mutex);
    // Read by each handler once its request is recorded, so only requests recorded after this call
    // see the new delay.
    estado_->atraso = atraso;
}

// stopAll(true) also aborts connections still being served, so a handler asleep in its delay does
// not hold up the destructor.
AgenteFalso::~AgenteFalso() { servidor_->http->stopAll(true); }

std::vector<PedidoRecebido> AgenteFalso::pedidos() const {
    std::vector<PedidoRecebido> lista;
    {
        std::lock_guard<std::mutex> guard(estado_->mutex);
        lista = estado_->pedidos;
    }
    // Handlers on different threads may append out of arrival order; sorting by quando restores
    // it, and stable_sort keeps append order for equal times.
    std::stable_sort(lista.begin(), lista.end(),
                     [](const PedidoRecebido& a, const PedidoRecebido& b) { return a.quando < b.quando; });
    return lista;
}

bool AgenteFalso::esperar(std::size_t n, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return pedidos().size() >= n; }, timeout);
}

} // namespace qeltest
