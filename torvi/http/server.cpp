#include "torvi/http/server.hpp"

#include <chrono>
#include <iostream>
#include <ostream>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "torvi/exception.hpp"
#include "torvi/http/session.hpp"

namespace Torvi { namespace HTTP {

using Poco::Net::HTTPResponse;

class Server::RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(Server* server) : server_(server) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        Handler* handler = server_->find_handler(request.getURI());
        if (!handler) {
            response.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
            response.send();
            return;
        }

        // What every handler starts from; it may change them before it sends
        // the headers.
        response.setStatusAndReason(HTTPResponse::HTTP_OK);
        response.setKeepAlive(false);
        response.setChunkedTransferEncoding(true);
        response.setContentType("text/html");

        Session session(request, response);
        try {
            if (allowed(*handler, request))
                handler->handle(session);
            else
                send_challenge(response);
        } catch (const Poco::Exception& e) {
            // what() of a POCO exception is only its class name; the message
            // is what tells the administrator what went wrong.
            fail(response, e.displayText());
        } catch (const std::exception& e) {
            fail(response, e.what());
        }
    }

private:
    static bool allowed(Handler& handler, Poco::Net::HTTPServerRequest& request) {
        try {
            return handler.check_credentials(request);
        } catch (const Poco::Net::NotAuthenticatedException&) {
            return false;
        }
    }

    static void send_challenge(Poco::Net::HTTPServerResponse& response) {
        response.setStatusAndReason(HTTPResponse::HTTP_UNAUTHORIZED);
        response.set("WWW-Authenticate", std::string("Basic realm=\"") + Server::realm + "\"");
        std::ostream& body = response.send();
        body << "<h3>401 Unauthorized</h3>\n";
        body.flush();
    }

    static void fail(Poco::Net::HTTPServerResponse& response, const std::string& text) {
        std::cerr << "Server::RequestHandler::handleRequest(): " << text << std::endl;
        if (response.sent()) return;  // too late: the client already has a status
        // POCO sends nothing for a request whose handler returned without
        // sending, so the client would only see the connection drop; the 500
        // has to go out here to reach it.
        response.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        try {
            response.send();
        } catch (const std::exception&) {
            // The client has gone; there is nobody left to tell.
        }
    }

    Server* server_;
};

class Server::RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RequestHandlerFactory(Server* server) : server_(server) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new RequestHandler(server_);
    }

private:
    Server* server_;
};

struct Server::Impl {
    explicit Impl(Server* server, int port) {
        // Bound by hand because POCO's binding constructor also sets
        // SO_REUSEPORT, which lets a second server take a port that is in
        // use instead of failing.
        socket.bind(Poco::Net::SocketAddress(static_cast<Poco::UInt16>(port)), true, false);
        socket.listen(64);
        http.reset(new Poco::Net::HTTPServer(new RequestHandlerFactory(server), socket,
                                             new Poco::Net::HTTPServerParams));
    }

    Poco::Net::ServerSocket socket;
    std::unique_ptr<Poco::Net::HTTPServer> http;
};

Server::Server(int port) : impl_(new Impl(this, port)) {}

std::unique_ptr<Server> Server::abrir(int port) {
    try {
        return std::make_unique<Server>(port);
    } catch (const Poco::Exception& e) {
        throw Torvi::Exception("porta TCP " + std::to_string(port) + ": " + e.displayText());
    }
}

Server::~Server() {
    stop();
    registry_.clear();
    impl_.reset();
}

void Server::register_handler(const std::string& prefix, std::shared_ptr<Handler> handler) {
    registry_.emplace_back(prefix, std::move(handler));
}

void Server::start() { impl_->http->start(); }

void Server::stop() {
    if (!impl_) return;
    // Stops accepting, then lets each request being served finish before
    // its connection is shut; the handlers and the registry must not go
    // while a worker thread is still inside them.
    impl_->http->stopAll(false);
    while (impl_->http->currentConnections() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Handler* Server::find_handler(const std::string& target) const {
    for (const auto& route : registry_)
        if (target.compare(0, route.first.size(), route.first) == 0) return route.second.get();
    return nullptr;
}

}} // namespace Torvi::HTTP
