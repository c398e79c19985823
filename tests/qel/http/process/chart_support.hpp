#pragma once
// What the chart-page tests share: the real server against the simulator,
// with the repository's web directory in its working directory, and a plain
// HTTP GET on port 2001 (with a login when asked).
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "support/process.hpp"
#include "support/ups_rig.hpp"

namespace qeltest {

struct Resposta {
    int status = 0;
    std::string content_type;
    std::string body;
};

// A GET of `path`; with `credenciais` ("user:password") it carries a Basic
// login. `host` may be an IPv6 literal ("::1").
inline Resposta http_get(const std::string& path, int port = 2001, const std::string& credenciais = "",
                         const std::string& host = "127.0.0.1") {
    Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!credenciais.empty()) {
        std::ostringstream b64;
        Poco::Base64Encoder encoder(b64);
        encoder << credenciais;
        encoder.close();
        request.set("Authorization", "Basic " + b64.str());
    }
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Resposta r;
    r.status = response.getStatus();
    r.content_type = response.getContentType();
    Poco::StreamCopier::copyToString(in, r.body);
    return r;
}

// Waits until the web server answers at all.
inline bool wait_http(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [] {
            try {
                http_get("/dados_graficos_gauge");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        timeout);
}

// The rig with "web" in the server's working directory, as the daemon has it
// in its installation directory.
class WebRig : public UpsRig {
public:
    WebRig() { std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir() + "/web"); }

    // Simulator (with `script` played from the start when not empty), then
    // the server; waits until the UPS is identified and a reading is stored.
    // False if that never happens.
    bool start_with_device(std::vector<std::string> args = {}, const std::string& script = "") {
        if (!script.empty()) {
            write_file(dir() + "/cenario.txt", script);
            args.push_back("--script");
            args.push_back(dir() + "/cenario.txt");
        }
        start_simulator(args);
        start_server();
        // 2: "Comunicacao iniciada".
        return wait_http() && wait_event(2) &&
               wait_for([&] { return count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; },
                        std::chrono::seconds(20));
    }
};

} // namespace qeltest
