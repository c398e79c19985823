#include "torvi/http/session.hpp"

#include <istream>

#include <Poco/Net/HTTPServerRequest.h>

#include "torvi/http/params_parser.hpp"

namespace Torvi { namespace HTTP {

Params Session::get_request_params() {
    if (request_.getMethod() != "POST") return get_request_params_from_uri();
    // An urlencoded form body holds no white space, so its first word is the
    // whole form; anything after a blank is not part of it.
    std::string body;
    request_.stream() >> body;
    return ParamsParser::parse_query(body);
}

Params Session::get_request_params_from_uri() {
    const std::string& uri = request_.getURI();
    std::string::size_type question = uri.find('?');
    if (question == std::string::npos) return ParamsParser::parse_query(std::string());
    return ParamsParser::parse_query(uri.substr(question + 1));
}

}} // namespace Torvi::HTTP
