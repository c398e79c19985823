#pragma once
// What the chart-page tests share: the real server against the simulator,
// with the repository's web directory in its working directory, and a plain
// HTTP GET on port 2001 (with a login when asked).
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_get.hpp"
#include "support/process.hpp"
#include "support/ups_rig.hpp"

namespace qeltest {

// Waits until the web server answers at all.
inline bool wait_http(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [] {
            try {
                http_get("/dados_graficos_gauge");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        timeout);
}

// The rig with "web" in the server's working directory, as the daemon has it
// in its installation directory.
class WebRig : public UpsRig {
public:
    WebRig() { std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir() + "/web"); }

    // Simulator (with `script` played from the start when not empty), then
    // the server; waits until the UPS is identified and a reading is stored.
    // False if that never happens.
    bool start_with_device(std::vector<std::string> args = {}, const std::string& script = "") {
        if (!script.empty()) {
            write_file(dir() + "/cenario.txt", script);
            args.push_back("--script");
            args.push_back(dir() + "/cenario.txt");
        }
        start_simulator(args);
        start_server();
        // 2: "Comunicacao iniciada".
        return wait_http() && wait_event(2) &&
               wait_for([&] { return count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; },
                        std::chrono::seconds(20));
    }
};

} // namespace qeltest
