#include "torvi/http/server.hpp"

#include <atomic>
#include <iostream>
#include <istream>
#include <ostream>

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "torvi/excerpt.hpp"
#include "torvi/http/limits.hpp"
#include "torvi/http/reception.hpp"
#include "torvi/exception.hpp"
#include "torvi/http/session.hpp"
#include "torvi/thread_pool.hpp"

namespace Torvi { namespace HTTP {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPResponse;

namespace {

// Receive room for a whole request (head and body at their limits) with
// the kernel's bookkeeping on top: the reception waits for the request to
// be in the buffer, so the buffer must be able to hold it.
constexpr int receive_buffer_bytes = 2 * static_cast<int>(Limits::max_head_bytes + Limits::max_body_bytes);

} // namespace

class Server::RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(Server* server) : server_(server) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        // The reception lets only HTTP/1.0 and 1.1 through; the answer is
        // always in our version, never an echo of the request's.
        response.setVersion(HTTPMessage::HTTP_1_1);
        Handler* handler = server_->find_handler(request.getURI());
        if (!handler) {
            response.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
            response.send();
            return;
        }

        // What every handler starts from; it may change them before it sends
        // the headers. A 1.0 client cannot read chunks; without keep-alive
        // the end of its body is the end of the connection.
        response.setStatusAndReason(HTTPResponse::HTTP_OK);
        response.setKeepAlive(false);
        response.setChunkedTransferEncoding(request.getVersion() != HTTPMessage::HTTP_1_0);
        response.setContentType("text/html");

        Session session(request, response);
        try {
            if (allowed(*handler, request))
                handler->handle(session);
            else
                send_challenge(response);
        } catch (const RequestTooLarge&) {
            refuse(response, HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
        } catch (const Poco::Exception& e) {
            // what() of a POCO exception is only its class name; the message
            // is what tells the administrator what went wrong.
            fail(response, e.displayText());
        } catch (const std::exception& e) {
            fail(response, e.what());
        }
        // A body left unread would make the close reset the connection,
        // and the client could lose the answer; it is all in the buffer.
        try {
            request.stream().ignore(static_cast<std::streamsize>(Limits::max_body_bytes));
        } catch (const std::exception&) {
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
        // Messages quote what the client sent (a parameter, a date): only
        // a bounded, escaped excerpt goes into the error file.
        std::cerr << "Server::RequestHandler::handleRequest(): " << excerpt(text) << std::endl;
        refuse(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
    }

    static void refuse(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
        if (response.sent()) return;  // too late: the client already has a status
        // POCO sends nothing for a request whose handler returned without
        // sending, so the client would only see the connection drop; the
        // status has to go out here to reach it.
        response.setStatusAndReason(status);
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
    Impl(Server* server, int port) : factory(new RequestHandlerFactory(server)), params(new Poco::Net::HTTPServerParams) {
        // Bound by hand because POCO's binding constructor also sets
        // SO_REUSEPORT, which lets a second server take a port that is in
        // use instead of failing. The receive buffer is set before listen()
        // so that accepted connections inherit it with a window to match.
        socket.bind(Poco::Net::SocketAddress(static_cast<Poco::UInt16>(port)), true, false);
        socket.setReceiveBufferSize(receive_buffer_bytes);
        socket.listen(64);
        params->setKeepAlive(false);
        params->setTimeout(Poco::Timespan(Limits::send_timeout.count(), 0));
        reception = std::make_unique<Reception>(socket.impl()->sockfd(), [this](int fd) { deliver(fd); });
    }

    // One connection whose request is whole, served on a worker.
    class Connection : public Runnable {
    public:
        Connection(Impl& impl, int fd) : impl_(impl), fd_(fd) {}
        void run() override {
            if (impl_.stopping) {
                ::close(fd_);
            } else {
                Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd_));
                try {
                    Poco::Net::HTTPServerConnection(socket, impl_.params, impl_.factory).run();
                } catch (const Poco::Net::NetException&) {
                    // The client went away while it was being answered.
                } catch (const Poco::TimeoutException&) {
                    // It stopped reading its answer for Limits::send_timeout.
                } catch (const Poco::Exception& e) {
                    std::cerr << "Server::Connection::run(): " << excerpt(e.displayText()) << std::endl;
                }
            }
            impl_.reception->closed();
        }

    private:
        Impl& impl_;
        const int fd_;
    };

    void deliver(int fd) { *pool << std::make_shared<Connection>(*this, fd); }

    Poco::Net::ServerSocket socket;
    Poco::Net::HTTPRequestHandlerFactory::Ptr factory;
    Poco::Net::HTTPServerParams::Ptr params;
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<Reception> reception;
    std::atomic<bool> stopping{false};
    bool started = false;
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

void Server::start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->pool = std::make_unique<ThreadPool>(Limits::worker_threads);
    impl_->reception->start();
}

void Server::stop() {
    if (!impl_ || !impl_->pool) return;
    // No new requests reach the workers; those already queued are closed
    // unserved, and each request being served finishes before the pool
    // goes: the handlers and the registry must not go while a worker is
    // still inside them.
    impl_->reception->stop();
    impl_->stopping = true;
    impl_->pool.reset();
}

Handler* Server::find_handler(const std::string& target) const {
    for (const auto& route : registry_)
        if (target.compare(0, route.first.size(), route.first) == 0) return route.second.get();
    return nullptr;
}

}} // namespace Torvi::HTTP
