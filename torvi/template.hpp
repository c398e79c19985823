#pragma once
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace Torvi {

// A page file with macros written as $NAME$. Handlers write each macro's
// text into get_stream(NAME); write() reads the file and replaces the first
// occurrence of each defined macro's token, in ascending order of the names,
// byte for byte (no escaping: callers escape what they insert).
class Template {
public:
    explicit Template(std::string path) : path_(std::move(path)) {}

    std::ostream& get_stream(const char* name);
    std::ostream& get_stream(const std::string& name) { return get_stream(name.c_str()); }
    // Throws Torvi::Exception("File not found: " + path) when the file cannot
    // be read. Warns on standard error for a defined macro the file lacks.
    void write(std::ostream& out);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::map<std::string, std::shared_ptr<std::ostringstream>> macros_;
};

} // namespace Torvi
