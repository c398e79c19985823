#pragma once
// Handlers for the server tests, made of functions.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "torvi/http/handler.hpp"
#include "torvi/http/session.hpp"

namespace httptest {

// Every test case runs in a network namespace of its own, so the port is free.
constexpr int kPort = 2001;

// A handler made of two functions; counts the calls of handle().
class FnHandler : public Torvi::HTTP::Handler {
public:
    using Handle = std::function<void(Torvi::HTTP::Session&)>;
    using Check = std::function<bool(Poco::Net::HTTPServerRequest&)>;

    explicit FnHandler(Handle handle, Check check = nullptr)
        : handle_(std::move(handle)), check_(std::move(check)) {}

    void handle(Torvi::HTTP::Session& session) override {
        ++calls;
        handle_(session);
    }
    bool check_credentials(Poco::Net::HTTPServerRequest& request) override {
        return check_ ? check_(request) : Handler::check_credentials(request);
    }

    std::atomic<int> calls{0};

private:
    Handle handle_;
    Check check_;
};

// A handler that answers with its own name.
inline std::shared_ptr<FnHandler> named(const std::string& name) {
    return std::make_shared<FnHandler>([name](Torvi::HTTP::Session& s) { s.response().send() << name; });
}

inline std::string join(const Torvi::HTTP::Params& params) {
    std::string text;
    for (const auto& [key, value] : params) text += key + "=" + value + ";";
    return text;
}

// Echoes the parameters of the request, read both ways.
inline std::shared_ptr<FnHandler> echo() {
    return std::make_shared<FnHandler>([](Torvi::HTTP::Session& s) {
        const std::string text = join(s.get_request_params()) + "|" + join(s.get_request_params_from_uri());
        s.response().send() << text;
    });
}

} // namespace httptest
