#include "qel/client/main.hpp"

#include <filesystem>

namespace QEL { namespace Client {

Main::Main(const std::string& data_directory) : data_directory_(data_directory) {
    std::filesystem::create_directories(data_directory_);
}

}} // namespace QEL::Client
