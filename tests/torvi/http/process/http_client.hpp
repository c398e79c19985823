#pragma once
// Minimal HTTP client for the server tests: sends a request text as given (so
// odd targets reach the server unchanged) and splits the raw reply.
#include <cstdlib>
#include <map>
#include <string>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace httptest {

struct Reply {
    std::string raw;          // every byte received
    std::string status_line;  // without the line break
    std::multimap<std::string, std::string> headers;
    std::string raw_body;     // as on the wire
    std::string body;         // chunked encoding undone

    int status() const { return status_line.size() >= 12 ? std::atoi(status_line.c_str() + 9) : 0; }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline std::string dechunk(const std::string& raw) {
    std::string body;
    std::string::size_type at = 0;
    for (;;) {
        std::string::size_type eol = raw.find("\r\n", at);
        if (eol == std::string::npos) return body + "<bad chunking>";
        std::size_t size = std::strtoul(raw.substr(at, eol - at).c_str(), nullptr, 16);
        if (size == 0) return body;
        body += raw.substr(eol + 2, size);
        at = eol + 2 + size + 2;
    }
}

// Sends `request` (a whole request text) to the port of `host` (the local
// one by default) and reads until the server closes the connection;
// Poco::TimeoutException when the server stays silent for `timeout`.
inline Reply roundtrip(int port, const std::string& request, Poco::Timespan timeout = Poco::Timespan(10, 0),
                       const std::string& host = "127.0.0.1") {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(timeout);
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    Reply reply;
    char buffer[4096];
    for (;;) {
        int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) break;
        reply.raw.append(buffer, static_cast<std::size_t>(n));
    }
    std::string::size_type end = reply.raw.find("\r\n\r\n");
    std::string head = reply.raw.substr(0, end);
    reply.raw_body = end == std::string::npos ? std::string() : reply.raw.substr(end + 4);
    std::string::size_type line_end = head.find("\r\n");
    reply.status_line = head.substr(0, line_end);
    while (line_end != std::string::npos) {
        std::string::size_type start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        std::string::size_type colon = line.find(": ");
        if (colon != std::string::npos) reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    reply.body = reply.header("Transfer-Encoding") == "chunked" ? dechunk(reply.raw_body) : reply.raw_body;
    return reply;
}

inline Reply get(int port, const std::string& target, Poco::Timespan timeout = Poco::Timespan(10, 0)) {
    return roundtrip(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n", timeout);
}

} // namespace httptest
