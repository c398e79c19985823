#include "torvi/http/server.hpp"

#include <atomic>
#include <iostream>
#include <istream>
#include <ostream>

#include <sys/socket.h>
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
#include "torvi/texto.hpp"

namespace Torvi { namespace HTTP {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPResponse;

namespace {

// Receive room for a whole request (head and the largest body the reception
// collects) with the kernel's bookkeeping on top: the reception waits for
// the request to be in the buffer, so the buffer must be able to hold it.
constexpr int receive_buffer_bytes = 2 * static_cast<int>(Limits::max_head_bytes + Limits::collected_body_bytes);

// Whether this computer speaks IPv6 at all (a kernel booted with
// ipv6.disable=1 refuses the socket): without it the servers listen on IPv4
// alone instead of failing.
bool ipv6_disponivel() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

using Clock = Session::Clock;

} // namespace

class Server::RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    // `deadline`: by when the body must have arrived, when the reception
    // handed the connection on before it had.
    RequestHandler(Server* server, Clock::time_point deadline) : server_(server), deadline_(deadline) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        // The reception lets only HTTP/1.0 and 1.1 through; the answer is
        // always in our version, never an echo of the request's.
        response.setVersion(HTTPMessage::HTTP_1_1);
        const Route* route = server_->find_route(request.getURI());
        if (!route) {
            refuse(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }

        // What every handler starts from; it may change them before it sends
        // the headers. A 1.0 client cannot read chunks; without keep-alive
        // the end of its body is the end of the connection.
        response.setStatusAndReason(HTTPResponse::HTTP_OK);
        response.setKeepAlive(false);
        response.setChunkedTransferEncoding(request.getVersion() != HTTPMessage::HTTP_1_0);
        response.setContentType("text/html");

        Session session(request, response, server_->options().max_body_bytes, deadline_);
        try {
            if (!allowed(*route->handler, request))
                send_challenge(response);
            else if (!route->guard || route->guard(session))
                route->handler->handle(session);
        } catch (const RequestError& e) {
            refuse(response, static_cast<HTTPResponse::HTTPStatus>(e.status()), std::string(), e.what());
        } catch (const RequestTooLarge&) {
            refuse(response, HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
        } catch (const RequestTimeout&) {
            // In the reception's words, not the network library's.
            refuse(response, HTTPResponse::HTTP_REQUEST_TIMEOUT, "Request Timeout");
        } catch (const Poco::Exception& e) {
            // what() of a POCO exception is only its class name; the message
            // is what tells the administrator what went wrong.
            fail(response, e.displayText());
        } catch (const std::exception& e) {
            fail(response, e.what());
        }
        // A body left unread would make the close reset the connection,
        // and the client could lose the answer.
        session.discard_body();
    }

private:
    static bool allowed(Handler& handler, Poco::Net::HTTPServerRequest& request) {
        try {
            return handler.check_credentials(request);
        } catch (const Poco::Net::NotAuthenticatedException&) {
            return false;
        }
    }

    void send_challenge(Poco::Net::HTTPServerResponse& response) const {
        response.setStatusAndReason(HTTPResponse::HTTP_UNAUTHORIZED);
        response.set("WWW-Authenticate", "Basic realm=\"" + server_->options().realm + "\"");
        std::ostream& body = response.send();
        body << "<h3>401 Unauthorized</h3>\n";
        body.flush();
    }

    void fail(Poco::Net::HTTPServerResponse& response, const std::string& text) const {
        // Messages quote what the client sent (a parameter, a date): only
        // a bounded, escaped excerpt goes into the error file.
        Torvi::Diagnostico() << "Server::RequestHandler::handleRequest(): " << excerpt(text);
        refuse(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
    }

    void refuse(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
                const std::string& reason = std::string(), const std::string& text = std::string()) const {
        if (response.sent()) return;  // too late: the client already has a status
        // POCO sends nothing for a request whose handler returned without
        // sending, so the client would only see the connection drop; the
        // status has to go out here to reach it.
        const std::string motivo = reason.empty() ? HTTPResponse::getReasonForStatus(status) : reason;
        response.setStatusAndReason(status, motivo);
        try {
            const auto& pagina = server_->options().error_page;
            if (!pagina) {
                response.send();
                return;
            }
            const std::string body = pagina(static_cast<int>(status), text.empty() ? motivo : text);
            response.setChunkedTransferEncoding(false);
            response.setContentType("text/html");
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            std::ostream& out = response.send();
            out << body;
            out.flush();
        } catch (const std::exception&) {
            // The client has gone; there is nobody left to tell.
        }
    }

    Server* server_;
    const Clock::time_point deadline_;
};

// One per connection: it carries the connection's deadline to its request.
class Server::RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    RequestHandlerFactory(Server* server, Clock::time_point deadline) : server_(server), deadline_(deadline) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new RequestHandler(server_, deadline_);
    }

private:
    Server* server_;
    const Clock::time_point deadline_;
};

struct Server::Impl {
    Impl(Server* owner, int port) : server(owner), params(new Poco::Net::HTTPServerParams) {
        // Bound by hand because POCO's binding constructor also sets
        // SO_REUSEPORT, which lets a second server take a port that is in
        // use instead of failing. The receive buffer is set before listen()
        // so that accepted connections inherit it with a window to match.
        // Dual stack: one IPv6 socket that also takes IPv4 clients (seen as
        // ::ffff:a.b.c.d, which the address checks reduce to a.b.c.d).
        const auto porta = static_cast<Poco::UInt16>(port);
        if (ipv6_disponivel())
            socket.bind6(Poco::Net::SocketAddress(Poco::Net::IPAddress::IPv6, porta), true, false, false);
        else
            socket.bind(Poco::Net::SocketAddress(porta), true, false);
        socket.setReceiveBufferSize(receive_buffer_bytes);
        socket.listen(64);
        params->setKeepAlive(false);
        params->setTimeout(Poco::Timespan(Limits::send_timeout.count(), 0));
        reception = std::make_unique<Reception>(
            socket.impl()->sockfd(), [this](int fd, Clock::time_point deadline) { deliver(fd, deadline); },
            server->options().max_body_bytes, server->options().request_deadline);
    }

    // One connection whose request is whole (or whose large body is to be
    // read by `deadline`), served on a worker.
    class Connection : public Runnable {
    public:
        Connection(Impl& impl, int fd, Clock::time_point deadline) : impl_(impl), fd_(fd), deadline_(deadline) {}
        void run() override {
            if (impl_.stopping) {
                ::close(fd_);
            } else {
                Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd_));
                try {
                    Poco::Net::HTTPServerConnection(socket, impl_.params,
                                                    new RequestHandlerFactory(impl_.server, deadline_))
                        .run();
                } catch (const Poco::Net::NetException&) {
                    // The client went away while it was being answered.
                } catch (const Poco::TimeoutException&) {
                    // It stopped reading its answer for Limits::send_timeout.
                } catch (const Poco::Exception& e) {
                    Torvi::Diagnostico() << "Server::Connection::run(): " << excerpt(e.displayText());
                }
            }
            impl_.reception->closed();
        }

    private:
        Impl& impl_;
        const int fd_;
        const Clock::time_point deadline_;
    };

    void deliver(int fd, Clock::time_point deadline) {
        *pool << std::make_shared<Connection>(*this, fd, deadline);
    }

    Server* const server;
    Poco::Net::ServerSocket socket;
    Poco::Net::HTTPServerParams::Ptr params;
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<Reception> reception;
    std::atomic<bool> stopping{false};
    bool started = false;
};

Server::Server(int port, Options options) : options_(std::move(options)), impl_(new Impl(this, port)) {}

std::unique_ptr<Server> Server::abrir(int port, Options options) {
    try {
        return std::make_unique<Server>(port, std::move(options));
    } catch (const Poco::Exception& e) {
        throw Torvi::Exception("porta TCP " + std::to_string(port) + ": " + e.displayText());
    }
}

Server::~Server() {
    stop();
    registry_.clear();
    impl_.reset();
}

void Server::register_handler(const std::string& prefix, std::shared_ptr<Handler> handler, Guard guard) {
    registry_.push_back(Route{prefix, std::move(handler), std::move(guard)});
}

void Server::start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->pool = std::make_unique<ThreadPool>(Limits::first_worker_threads, Limits::worker_threads);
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

const Server::Route* Server::find_route(const std::string& target) const {
    for (const auto& route : registry_)
        if (target.compare(0, route.prefix.size(), route.prefix) == 0) return &route;
    return nullptr;
}

Handler* Server::find_handler(const std::string& target) const {
    const Route* route = find_route(target);
    return route ? route->handler.get() : nullptr;
}

}} // namespace Torvi::HTTP
