#pragma once
#include <string>

#include "torvi/http/handler.hpp"

namespace Torvi { namespace HTTP {

// Serves the files below a root directory: the request path (before any
// "?") is appended to the root. Paths with a ".." segment are refused (404).
class FileHandler : public Handler {
public:
    explicit FileHandler(std::string root) : root_(std::move(root)) {}
    void handle(Session& session) override;
    // Media type by the exact (case-sensitive) extension of the path.
    static std::string get_mime_type(const std::string& path);

private:
    std::string root_;
};

}} // namespace Torvi::HTTP
