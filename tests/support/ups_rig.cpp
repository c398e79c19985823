#include "support/ups_rig.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "torvi/db/adapters/sqlite/connection.hpp"

namespace qeltest {

using Torvi::DB::Adapters::SQLite::Connection;

UpsRig::UpsRig() : data_(dir_.file("data")), link_(dir_.file("ttyUPS")), stdin_fifo_(dir_.file("sim.in")) {
    std::filesystem::create_directories(data_);
    ::mkfifo(stdin_fifo_.c_str(), 0600);
    // Read-write, so opening never waits for the reader and the simulator
    // never sees end-of-file while the rig lives.
    stdin_fd_ = ::open(stdin_fifo_.c_str(), O_RDWR | O_CLOEXEC);
}

UpsRig::~UpsRig() {
    server_.reset();
    simulator_.reset();
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

void UpsRig::start_simulator(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QELUPSSIM_BIN, "--link", link_, "--log-rx", dir_.file("rx.log"),
                                     "--log-tx", dir_.file("tx.log")};
    argv.insert(argv.end(), args.begin(), args.end());
    simulator_ = std::make_unique<Process>(argv, std::map<std::string, std::string>{}, "", stdin_fifo_);
    wait_for([&] { return std::filesystem::is_symlink(link_) || !simulator_->running(); });
}

void UpsRig::start_server(const std::string& extra_config, const std::map<std::string, std::string>& env) {
    write_file(data_ + "/qelupsserver.cfg", "[com]\nporta = " + (port_.empty() ? link_ : port_) + "\n" + extra_config);
    // The build's migrated database, unless the test made its own: the
    // server's first start on an empty directory is not what these tests
    // are about, and its migrations cost a synced write each.
    const std::string banco = data_ + "/qelupsserver.dat";
    if (copy_template_database_ && !std::filesystem::exists(banco) && std::filesystem::exists(QELUPS_BANCO_MODELO))
        std::filesystem::copy_file(QELUPS_BANCO_MODELO, banco);
    // The server refuses to start without the web pages in its working
    // directory.
    const std::string web = dir_.path() + "/web";
    if (!std::filesystem::exists(web) && !std::filesystem::is_symlink(web))
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", web);
    std::map<std::string, std::string> all = env;
    all["QELUPS_DATA_DIR"] = data_;
    server_ = std::make_unique<Process>(std::vector<std::string>{QELUPSSERVER_BIN}, all, dir_.path());
    wait_signal_handler(server_->pid(), SIGTERM);
}

int UpsRig::stop_server() {
    if (!server_) return -1;
    server_->signal(SIGTERM);
    auto status = server_->wait(std::chrono::seconds(30));
    return status ? *status : -1;
}

int UpsRig::kill_server() {
    if (!server_) return -1;
    server_->signal(SIGKILL);
    auto status = server_->wait(std::chrono::seconds(30));
    return status ? *status : -1;
}

void UpsRig::stop_simulator() {
    if (!simulator_) return;
    simulator_->signal(SIGTERM);
    simulator_->wait(std::chrono::seconds(10));
}

void UpsRig::send(const std::string& command) {
    std::string line = command + "\n";
    ssize_t ignored = ::write(stdin_fd_, line.data(), line.size());
    (void)ignored;
}

bool UpsRig::wait_simulator_note(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for([&] { return simulator_err().find(text) != std::string::npos; }, timeout);
}

bool UpsRig::wait_event(int tipo, int n, std::chrono::milliseconds timeout) {
    return wait_for(
        [&] {
            try {
                return count("SELECT COUNT(*) FROM evento WHERE tipo = " + std::to_string(tipo)) >= n;
            } catch (const std::exception&) {
                return false;
            }
        },
        timeout);
}

bool UpsRig::wait_device() {
    return wait_event(2) &&
           wait_for([&] { return count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; }, std::chrono::seconds(20));
}

void UpsRig::sql(const std::string& statement) {
    Connection db(data_ + "/qelupsserver.dat");
    // The write lock first: a plain statement starts as a reader, and when
    // the running server commits before it turns writer, SQLite answers
    // "database is locked" at once instead of waiting (a stale snapshot in
    // WAL mode); BEGIN IMMEDIATE waits for the lock like any busy writer.
    db.execute("BEGIN IMMEDIATE;");
    try {
        db.execute(statement);
        db.execute("COMMIT;");
    } catch (...) {
        try {
            db.execute("ROLLBACK;");
        } catch (...) {
        }
        throw;
    }
}

std::vector<int> UpsRig::event_types() const {
    Connection db(data_ + "/qelupsserver.dat");
    auto st = db.create_statement("SELECT tipo FROM evento WHERE tipo <> 0 ORDER BY id");
    std::vector<int> out;
    while (st.step()) out.push_back(std::any_cast<int>(st.columns()[std::size_t{0}].value));
    return out;
}

int UpsRig::count(const std::string& sql) const {
    Connection db(data_ + "/qelupsserver.dat");
    auto st = db.create_statement(sql);
    if (!st.step()) return 0;
    const auto& v = st.columns()[std::size_t{0}].value;
    return v.has_value() ? std::any_cast<int>(v) : 0;
}

double UpsRig::scalar(const std::string& sql) const {
    Connection db(data_ + "/qelupsserver.dat");
    auto st = db.create_statement(sql);
    if (!st.step()) return 0;
    const auto& v = st.columns()[std::size_t{0}].value;
    if (!v.has_value()) return 0;
    if (v.type() == typeid(int)) return std::any_cast<int>(v);
    return std::any_cast<double>(v);
}

std::vector<std::string> UpsRig::frames_written_by_server() const {
    std::istringstream in(read_file(dir_.file("rx.log")));
    std::vector<std::string> frames;
    std::string line;
    while (std::getline(in, line)) {
        // "<local time> FF 05 01 06 FE"
        auto space = line.find(' ');
        if (space != std::string::npos) frames.push_back(line.substr(space + 1));
    }
    return frames;
}

} // namespace qeltest
