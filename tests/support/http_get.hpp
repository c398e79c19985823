#pragma once
// One plain HTTP GET for the tests and benchmarks that read the daemons'
// pages and feeds: status, content type and body.
#include <sstream>
#include <string>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

namespace qeltest {

struct Resposta {
    int status = 0;
    std::string content_type;
    std::string body;
};

// A GET of `path`; with `credenciais` ("user:password") it carries a Basic
// login. `host` may be an IPv6 literal ("::1").
inline Resposta http_get(const std::string& path, int port = 2001, const std::string& credenciais = "",
                         const std::string& host = "127.0.0.1", int prazo_s = 20) {
    Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(prazo_s, 0));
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

} // namespace qeltest
