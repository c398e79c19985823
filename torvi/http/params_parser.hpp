#pragma once
#include <string>

#include "torvi/http/session.hpp"

namespace Torvi { namespace HTTP { namespace ParamsParser {

// "a=1&b=2" into a map: items split at "&", key and value at the first "="
// (further "=" are dropped), then each decoded; empty keys are ignored and
// the last of repeated keys wins.
Params parse_query(const std::string& text);
// The parameters of a request URI: the text after its first "?" parsed as
// above ("" without one). More than Limits::max_params items throw
// RequestTooLarge before any is decoded.
Params parse_uri_query(const std::string& uri);
// An urlencoded form body: its first white-space-delimited word parsed as
// above (such a body holds no white space, so anything after a blank is not
// part of the form), with the same bound on the number of items.
Params parse_form_body(const std::string& body);
// Stores decode(value) under decode(key), unless the key is empty.
void assign(Params& params, const std::string& key, const std::string& value);
// Form decoding: "+" becomes a blank and percent escapes their byte (so a
// literal plus arrives as "%2B"). A malformed escape throws
// Poco::SyntaxException.
std::string decode(const std::string& text);

}}} // namespace Torvi::HTTP::ParamsParser
