/*
 * Runs an HTTP server on a free loopback port that records every request target in arrival order.
 * Each request gets a preset status and body, or a per-path answer when its target matches one.
 * The test-side object and every request handler share one State through shared_ptr and take its
 * mutex for each access. This lets answers be changed and targets read while the server threads
 * run. Construction starts the server and destruction stops it.
 */
#pragma once
// A stand-in for the update host: a local HTTP server on 127.0.0.1 that
// answers every request with the status and body it is given and remembers
// the request targets. Tests point "update.servidor"/"update.porta" (or the
// proxy) at it, so no check ever leaves the machine.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

namespace qeltest {

class UpdateHost {
public:
    UpdateHost() : state_(std::make_shared<State>()) {
        // Port 0 lets the system pick a free port, which is read back from the bound socket before
        // the server takes it.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port_ = socket.address().port();
        server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(state_), socket,
                                                          new Poco::Net::HTTPServerParams);
        server_->start();
    }
    // stopAll(true) also aborts connections still in progress, so the destructor does not wait on
    // a client.
    ~UpdateHost() { server_->stopAll(true); }

    int port() const { return port_; }

    // Applies to the requests that follow; paths with their own answer keep it.
    void answer(int status, const std::string& body) {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->status = status;
        state_->body = body;
    }

    // What one path answers instead (the release archive and its signature).
    void answer(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> guard(state_->mutex);
        // The key is compared with the whole request target, query string included, so "/x?y" does
        // not match "/x".
        state_->paths[path] = {status, body};
    }

    std::vector<std::string> targets() const {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->targets;
    }
    // Counts the requests recorded so far; a handler records each one before answering it.
    std::size_t requests() const { return targets().size(); }

private:
    struct State {
        std::mutex mutex;
        // Until answer() is called, every request gets 200 with an empty body.
        int status = 200;
        std::string body;
        std::map<std::string, std::pair<int, std::string>> paths;
        std::vector<std::string> targets;
    };

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            int status;
            std::string body;
            {
                std::lock_guard<std::mutex> guard(state_->mutex);
                // Recorded before the response is sent, so a test that sees the answer also sees
                // the target.
                state_->targets.push_back(request.getURI());
                status = state_->status;
                body = state_->body;
                auto it = state_->paths.find(request.getURI());
                if (it != state_->paths.end()) std::tie(status, body) = it->second;
            }
            // The lock is released before sending, so a slow client never holds up answer() or
            // targets(); the status number is cast as it is and Poco supplies the reason phrase.
            response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
            response.setContentType("text/plain");
            // Content-Length tells the client where the body ends.
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            // Each request gets a new Handler holding the same State.
            return new Handler(state_);
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
    int port_ = 0;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
};

} // namespace qeltest
