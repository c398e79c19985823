/*
 * Turns URI queries and urlencoded form bodies into a Params map. parse_uri_query and
 * parse_form_body cut out the text and pass it to parse_bounded, which counts the items before
 * parse_query splits them at "&" and "=". assign then decodes each key and value with decode, and
 * a later duplicate overwrites an earlier one. Too many items throw RequestTooLarge, and a bad
 * percent escape throws Poco::SyntaxException.
 */
#include "torvi/http/params_parser.hpp"

#include <algorithm>

#include <Poco/Exception.h>

#include "torvi/http/limits.hpp"

namespace Torvi { namespace HTTP { namespace ParamsParser {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Items of a query or form, refused beyond the limit before any is decoded.
Params parse_bounded(const std::string& text) {
    // This counts separators, not items: 256 "&" mean 257 items and are refused, while 255 still
    // pass. Empty items, as in "a&&b", count too.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) >= Limits::max_params)
        throw RequestTooLarge("mais de " + std::to_string(Limits::max_params) + " parametros");
    return parse_query(text);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

Params parse_uri_query(const std::string& uri) {
    const std::string::size_type question = uri.find('?');
    if (question == std::string::npos) return Params();
    return parse_bounded(uri.substr(question + 1));
}

Params parse_form_body(const std::string& body) {
    const auto first = std::find_if_not(body.begin(), body.end(), is_blank);
    return parse_bounded(std::string(first, std::find_if(first, body.end(), is_blank)));
}

// A key without "=" is stored with an empty value, so "a&b" gives a="" and b="". An item with an
// empty key, such as "=x", is dropped by assign.
Params parse_query(const std::string& text) {
    Params params;
    std::string key;
    std::string value;
    std::string* target = &key;
    for (char c : text) {
        if (c == '&') {
            assign(params, key, value);
            key.clear();
            value.clear();
            target = &key;
        } else if (c == '=') {
            // Every "=" of an item is dropped, not only the first: a=b=c
            // gives the value "bc".
            target = &value;
        } else {
            target->push_back(c);
        }
    }
    assign(params, key, value);
    return params;
}

void assign(Params& params, const std::string& key, const std::string& value) {
    if (key.empty()) return;
    // Decoding comes after splitting, so an encoded "%26" or "%3D" stays inside a key or value and
    // never acts as a separator.
    params[decode(key)] = decode(value);
}

std::string decode(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        // Forms and queries are application/x-www-form-urlencoded: a blank
        // travels as "+", and a literal plus as "%2B".
        if (text[i] == '+') {
            result.push_back(' ');
            continue;
        }
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters: "%4" at the end (i + 2 == size) throws. In "%2B"
        // the high digit is 2 and the low is 11, giving byte 43.
        if (i + 2 >= text.size())
            throw Poco::SyntaxException("URI encoding: two hex digits must follow percent sign", text);
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            throw Poco::SyntaxException("URI encoding: not a hex digit", text);
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return result;
}

}}} // namespace Torvi::HTTP::ParamsParser
