#include "torvi/http/file_handler.hpp"

#include <filesystem>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "torvi/http/session.hpp"

namespace Torvi { namespace HTTP {

namespace {

// The request path is appended to the root as it arrives, so a ".." segment
// would climb out of the root. Only a literal ".." can do that: nothing here
// decodes the path, so an encoded form such as "%2e%2e" reaches the file
// system as those very characters and names a file inside the root.
bool climbs_out(const std::string& path) {
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void send_not_found(Poco::Net::HTTPServerResponse& response) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.send();
}

} // namespace

void FileHandler::handle(Session& session) {
    Poco::Net::HTTPServerResponse& response = session.response();
    const std::string& uri = session.request().getURI();
    const std::string path = uri.substr(0, uri.find('?'));
    if (climbs_out(path)) {
        send_not_found(response);
        return;
    }
    const std::string file = root_ + path;

    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        send_not_found(response);
        return;
    }
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    try {
        response.sendFile(file, get_mime_type(path));
    } catch (const Poco::FileException&) {
        // Unreadable (or gone since the check): sendFile fails before it
        // writes anything, but it has already switched the response to a
        // fixed length, which must not go out with the empty 404.
        if (response.sent()) throw;
        response.setContentLength(Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH);
        response.erase("Last-Modified");
        response.setChunkedTransferEncoding(true);
        send_not_found(response);
    }
}

std::string FileHandler::get_mime_type(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".html" || extension == ".htm") return "text/html";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".png") return "image/png";
    if (extension == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

}} // namespace Torvi::HTTP
