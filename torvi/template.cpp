#include "torvi/template.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "torvi/exception.hpp"
#include "torvi/texto.hpp"

namespace Torvi {

std::ostream& Template::get_stream(const char* name) {
    std::shared_ptr<std::ostringstream>& stream = macros_[name];
    if (!stream) stream = std::make_shared<std::ostringstream>();
    return *stream;
}

void Template::write(std::ostream& out) {
    // A directory opens as a stream on Linux but cannot be read.
    std::error_code error;
    std::ifstream file;
    if (!std::filesystem::is_directory(path_, error)) file.open(path_, std::ios::in | std::ios::binary);
    if (!file.is_open()) throw Exception("File not found: " + path_);

    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size < 0 || !file) throw Exception("File not found: " + path_);
    std::string buffer(static_cast<std::string::size_type>(size), '\0');
    if (size > 0 && !file.read(&buffer[0], size)) throw Exception("File not found: " + path_);

    // Every search starts from the beginning of the buffer as it stands, so a
    // value inserted earlier (in name order) can receive a later macro.
    for (const auto& macro : macros_) {
        const std::string token = "$" + macro.first + "$";
        std::string::size_type at = buffer.find(token);
        if (at == std::string::npos) {
            Torvi::Diagnostico() << "Warning: undefined template macro " << token << ".";
            continue;
        }
        buffer.replace(at, token.size(), macro.second->str());
    }

    // The page goes out as a zero-terminated text: a zero byte ends it.
    const std::string::size_type end = buffer.find('\0');
    out.write(buffer.data(), static_cast<std::streamsize>(end == std::string::npos ? buffer.size() : end));
}

} // namespace Torvi
