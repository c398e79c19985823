#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qeltest {

// The real server against the UPS simulator on a pseudo-terminal, in a
// scratch data directory: the server's serial port is a symbolic link the
// simulator keeps pointing at its pty.
class UpsRig {
public:
    UpsRig();
    ~UpsRig();

    // Starts qelupssim with these extra arguments (and --link, --log-rx,
    // --log-tx set by the rig); waits for the link to appear.
    void start_simulator(const std::vector<std::string>& args = {});
    // Writes the configuration naming the link as the UPS port (plus any
    // extra text) and starts qelupsserver in the foreground, with `env`
    // added to its environment. Its database starts as the build's migrated
    // copy (test-db/), unless the test wrote one first.
    void start_server(const std::string& extra_config = "",
                      const std::map<std::string, std::string>& env = {});
    // The "com.porta" the next start_server() writes instead of the link.
    void set_port(const std::string& port) { port_ = port; }
    // The server's next start creates its database itself, as on its first
    // start, instead of starting from the build's migrated copy.
    void create_database_on_start() { copy_template_database_ = false; }
    // SIGTERM to the server; its exit status.
    int stop_server();
    // SIGKILL to the server, as a power cut or the OOM killer would end it;
    // its exit status (137).
    int kill_server();
    void stop_simulator();

    // A scenario command typed on the simulator's standard input.
    void send(const std::string& command);

    // Waits until the simulator has reported `text` on its standard error.
    bool wait_simulator_note(const std::string& text,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the event table holds a row of type `tipo` (count at least n).
    bool wait_event(int tipo, int n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Until the UPS is identified ("Comunicacao iniciada") and a reading is
    // stored.
    bool wait_device();
    // Runs a statement on the server's database.
    void sql(const std::string& statement);

    // Rows of `evento` with tipo != 0, oldest first, as their type numbers.
    std::vector<int> event_types() const;
    int count(const std::string& sql) const;
    double scalar(const std::string& sql) const;

    // Frames the server wrote, one hex line each, in order.
    std::vector<std::string> frames_written_by_server() const;

    std::string server_err() const { return server_ ? server_->err() : std::string(); }
    std::string simulator_err() const { return simulator_ ? simulator_->err() : std::string(); }
    const std::string& data() const { return data_; }
    const std::string& link() const { return link_; }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string data_;
    std::string link_;
    std::string port_;
    std::string stdin_fifo_;
    int stdin_fd_ = -1;
    std::unique_ptr<Process> simulator_;
    std::unique_ptr<Process> server_;
    bool copy_template_database_ = true;
};

} // namespace qeltest
