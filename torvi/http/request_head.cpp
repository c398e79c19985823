#include "torvi/http/request_head.hpp"

#include <cstring>
#include <string>

#include "torvi/http/limits.hpp"

namespace Torvi { namespace HTTP {

namespace {

RequestHead refuse(int status) {
    RequestHead head;
    head.state = RequestHead::State::refused;
    head.status = status;
    return head;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The line [begin, end) without its line break; a bare CR inside it stays
// and counts as a control character.
std::string line_text(const char* begin, const char* end) {
    if (end > begin && end[-1] == '\r') --end;
    return std::string(begin, end);
}

// 0 when "METHOD target HTTP/1.x" is acceptable, else the status.
int check_request_line(const std::string& line, std::string& method) {
    for (unsigned char c : line)
        if (is_control(c)) return 400;
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return 400;
    method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    const std::string version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return 400;
    // Nothing here decodes the path, but an encoded NUL must not reach
    // anything that might: a C string would end at it and name another file.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.find("%00") != std::string::npos) return 400;
    const bool form = version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && version[5] >= '0' &&
                      version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    if (!form) return 400;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return 505;
    return 0;
}

} // namespace

RequestHead RequestHead::examine(const char* data, std::size_t size, std::size_t max_body_bytes) {
    // Nothing yet; and memchr must not see the null pointer an empty buffer
    // may have.
    if (size == 0) return RequestHead();
    const std::size_t scanned = size < Limits::max_head_bytes ? size : Limits::max_head_bytes;
    const char* const end = data + scanned;

    const char* eol = static_cast<const char*>(std::memchr(data, '\n', scanned));
    if (!eol) {
        // Garbage is refused as soon as it shows, not after the deadline.
        for (const char* p = data; p < end; ++p)
            if (is_control(static_cast<unsigned char>(*p)) && !(*p == '\r' && p + 1 == end)) return refuse(400);
        return scanned == Limits::max_head_bytes ? refuse(414) : RequestHead();
    }
    std::string method;
    if (const int status = check_request_line(line_text(data, eol), method)) return refuse(status);

    RequestHead head;
    bool has_length = false;
    bool chunked = false;
    for (const char* line = eol + 1;; line = eol + 1) {
        eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!eol) return scanned == Limits::max_head_bytes ? refuse(431) : RequestHead();
        const std::string field = line_text(line, eol);
        if (field.empty()) {
            head.head_size = static_cast<std::size_t>(eol + 1 - data);
            break;
        }
        // Folded lines (a continuation starting with a blank) are obsolete
        // and read differently by different parsers.
        const auto colon = field.find(':');
        if (field[0] == ' ' || field[0] == '\t' || colon == std::string::npos ||
            !is_token(field.substr(0, colon)))
            return refuse(400);
        for (unsigned char c : field)
            if (is_control(c) && c != '\t') return refuse(400);
        const std::string name = lower(field.substr(0, colon));
        const std::string value = trim(field.substr(colon + 1));
        if (name == "content-length") {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400);
            const std::size_t length = std::stoull(value);
            if (has_length && length != head.body_size) return refuse(400);
            if (length > max_body_bytes) return refuse(413);
            head.body_size = length;
            has_length = true;
        } else if (name == "transfer-encoding") {
            chunked = true;
        } else if (name == "expect") {
            head.expect_continue = lower(value) == "100-continue";
        }
    }
    // Bodies come with their length or not at all: a chunked body could
    // grow without a bound known in advance.
    if (chunked) return refuse(411);
    // The HTTP parser behind us reads the body of any other method without
    // a length up to the end of the connection, which a client that waits
    // for its answer never sends.
    if (!has_length && method != "GET" && method != "HEAD" && method != "DELETE") return refuse(411);
    head.state = State::complete;
    return head;
}

}} // namespace Torvi::HTTP
