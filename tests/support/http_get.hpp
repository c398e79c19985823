#pragma once
// Plain HTTP requests of the tests and benchmarks that read the daemons'
// pages and feeds (and post their forms): status, content type, framing,
// login challenge and body.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    bool chunked = false;
    std::string authenticate;  // WWW-Authenticate, "" without one
};

// "Basic <base64>" of "user:password", for an Authorization header.
inline std::string basic(const std::string& credenciais) {
    std::ostringstream b64;
    Poco::Base64Encoder encoder(b64);
    encoder.rdbuf()->setLineLength(0);
    encoder << credenciais;
    encoder.close();
    return "Basic " + b64.str();
}

// One request; a POST carries `form` as application/x-www-form-urlencoded.
// `host` may be an IPv6 literal ("::1").
struct Pedido {
    std::string metodo = Poco::Net::HTTPRequest::HTTP_GET;
    std::string path;
    std::string form;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string host = "127.0.0.1";
    int port = 2001;
    int prazo_s = 20;
};

inline Resposta http_pedir(const Pedido& p) {
    Poco::Net::HTTPClientSession session(p.host, static_cast<Poco::UInt16>(p.port));
    session.setTimeout(Poco::Timespan(p.prazo_s, 0));
    Poco::Net::HTTPRequest request(p.metodo, p.path, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [nome, valor] : p.cabecalhos) request.set(nome, valor);
    if (p.metodo == Poco::Net::HTTPRequest::HTTP_POST) {
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(p.form.size()));
        session.sendRequest(request) << p.form;
    } else {
        session.sendRequest(request);
    }
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Resposta r;
    r.status = response.getStatus();
    r.content_type = response.getContentType();
    r.chunked = response.getChunkedTransferEncoding();
    r.authenticate = response.get("WWW-Authenticate", "");
    Poco::StreamCopier::copyToString(in, r.body);
    return r;
}

// A GET of `path`; with `credenciais` ("user:password") it carries a Basic
// login.
inline Resposta http_get(const std::string& path, int port = 2001, const std::string& credenciais = "",
                         const std::string& host = "127.0.0.1", int prazo_s = 20) {
    Pedido p;
    p.path = path;
    p.port = port;
    p.host = host;
    p.prazo_s = prazo_s;
    if (!credenciais.empty()) p.cabecalhos.emplace_back("Authorization", basic(credenciais));
    return http_pedir(p);
}

} // namespace qeltest
