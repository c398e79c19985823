#include "torvi/http/session.hpp"

#include <algorithm>
#include <istream>

#include <Poco/Net/HTTPServerRequest.h>

#include "torvi/http/limits.hpp"
#include "torvi/http/params_parser.hpp"

namespace Torvi { namespace HTTP {

namespace {

// Items of a query or form, refused beyond the limit before any is decoded.
Params parse_bounded(const std::string& text) {
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) >= Limits::max_params)
        throw RequestTooLarge("mais de " + std::to_string(Limits::max_params) + " parametros");
    return ParamsParser::parse_query(text);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

Params Session::get_request_params() {
    if (request_.getMethod() != "POST") return get_request_params_from_uri();
    // The reception refuses larger bodies before they arrive; the bound here
    // keeps this so wherever the request comes from.
    std::string body(Limits::max_body_bytes + 1, '\0');
    std::istream& in = request_.stream();
    in.read(&body[0], static_cast<std::streamsize>(body.size()));
    body.resize(static_cast<std::size_t>(in.gcount()));
    if (body.size() > Limits::max_body_bytes)
        throw RequestTooLarge("corpo do pedido acima de " + std::to_string(Limits::max_body_bytes) + " bytes");
    // An urlencoded form body holds no white space, so its first word is the
    // whole form; anything after a blank is not part of it.
    const auto first = std::find_if_not(body.begin(), body.end(), is_blank);
    return parse_bounded(std::string(first, std::find_if(first, body.end(), is_blank)));
}

Params Session::get_request_params_from_uri() {
    const std::string& uri = request_.getURI();
    std::string::size_type question = uri.find('?');
    if (question == std::string::npos) return ParamsParser::parse_query(std::string());
    return parse_bounded(uri.substr(question + 1));
}

}} // namespace Torvi::HTTP
