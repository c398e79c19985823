#pragma once
#include <map>
#include <string>

namespace Poco { namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} }

namespace Torvi { namespace HTTP {

using Params = std::map<std::string, std::string>;

// The request being served and its response, for one dispatch.
class Session {
public:
    Session(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
        : request_(request), response_(response) {}

    Poco::Net::HTTPServerRequest& request() { return request_; }
    Poco::Net::HTTPServerResponse& response() { return response_; }

    // POST: the body (its first white-space-delimited word) parsed as a
    // form; any other method: the URI's query. Throws RequestTooLarge for a
    // body or a parameter set beyond Limits (the dispatcher answers 413).
    Params get_request_params();
    // The text after the URI's first "?", parsed.
    Params get_request_params_from_uri();

private:
    Poco::Net::HTTPServerRequest& request_;
    Poco::Net::HTTPServerResponse& response_;
};

}} // namespace Torvi::HTTP
