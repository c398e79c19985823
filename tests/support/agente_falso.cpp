#include "support/agente_falso.hpp"

#include <istream>
#include <iterator>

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

struct AgenteFalso::Estado {
    int status;
    std::string corpo;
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
        p.corpo.assign(std::istreambuf_iterator<char>(request.stream()), {});
        {
            std::lock_guard<std::mutex> guard(estado_->mutex);
            estado_->pedidos.push_back(p);
        }
        response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(estado_->status));
        response.setContentLength(static_cast<std::streamsize>(estado_->corpo.size()));
        response.send() << estado_->corpo;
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
    servidor_->socket.bind(Poco::Net::SocketAddress(endereco, 15628), true);
    servidor_->socket.listen(64);
    servidor_->http = std::make_unique<Poco::Net::HTTPServer>(new Fabrica(estado_), servidor_->socket,
                                                              new Poco::Net::HTTPServerParams);
    servidor_->http->start();
}

AgenteFalso::~AgenteFalso() { servidor_->http->stopAll(true); }

std::vector<PedidoRecebido> AgenteFalso::pedidos() const {
    std::lock_guard<std::mutex> guard(estado_->mutex);
    return estado_->pedidos;
}

bool AgenteFalso::esperar(std::size_t n, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return pedidos().size() >= n; }, timeout);
}

} // namespace qeltest
