#include "torvi/http/session.hpp"

#include <algorithm>
#include <istream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "torvi/http/params_parser.hpp"

namespace Torvi { namespace HTTP {

namespace {

std::string too_large(std::size_t limit) {
    return "corpo do pedido acima de " + std::to_string(limit) + " bytes";
}

} // namespace

Params Session::get_request_params() {
    if (!params_) {
        if (request_.getMethod() != "POST")
            params_ = get_request_params_from_uri();
        else
            params_ = ParamsParser::parse_form_body(read_body(max_body_bytes_));
    }
    return *params_;
}

Params Session::get_request_params_from_uri() {
    return ParamsParser::parse_uri_query(request_.getURI());
}

std::string Session::read_body(std::size_t limit, std::chrono::milliseconds within) {
    return read_body_by(limit, std::min(deadline_, Clock::now() + within));
}

std::string Session::read_body(std::size_t limit) { return read_body_by(limit, deadline_); }

void Session::discard_body() {
    try {
        read_body_by(max_body_bytes_, deadline_);
    } catch (const std::exception&) {
        // Too long, late or gone: the connection closes all the same.
    }
}

std::string Session::read_body_by(std::size_t limit, Clock::time_point by) {
    if (request_.hasContentLength() && request_.getContentLength64() > static_cast<Poco::Int64>(limit))
        throw RequestTooLarge(too_large(limit));
    const std::string late = "corpo do pedido incompleto no prazo";

    // A body the reception collected is all in the socket's buffer; a
    // larger one may still be on its way, and each wait for more bytes
    // gets only what is left until `by`, so a body that trickles in cannot
    // hold the worker longer.
    auto* socket_request = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request_);
    std::istream& in = request_.stream();
    in.exceptions(std::ios::badbit);
    std::string body;
    char buffer[16384];
    try {
        for (;;) {
            if (socket_request && by != Clock::time_point::max()) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(by - Clock::now());
                if (left.count() <= 0) throw RequestTimeout(late);
                socket_request->socket().setReceiveTimeout(Poco::Timespan(left.count()));
            }
            // What is buffered already, or one byte (which waits for the
            // next packet): never more than the client has sent.
            const std::streamsize room = static_cast<std::streamsize>(limit + 1 - body.size());
            const std::streamsize ask = std::min<std::streamsize>(
                std::max<std::streamsize>(in.rdbuf()->in_avail(), 1),
                std::min<std::streamsize>(room, sizeof buffer));
            in.read(buffer, ask);
            body.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (body.size() > limit) throw RequestTooLarge(too_large(limit));
            if (in.gcount() < ask) break;  // end of the body
        }
    } catch (const Poco::TimeoutException&) {
        throw RequestTimeout(late);
    }
    return body;
}

}} // namespace Torvi::HTTP
