#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace QEL {
namespace Server { class Config; }

// The generator of the POSIX drand48 family: 48-bit state, multiplier
// 0x5DEECE66D, increment 11. The default state is the one srand48(1) sets,
// so every run of the program draws the same sequence.
class Drand48 {
public:
    static constexpr std::uint64_t seed_1 = 0x1330E;

    explicit Drand48(std::uint64_t state = seed_1) : state_(state & mask) {}
    // Uniform in [0, 1).
    double next();

private:
    static constexpr std::uint64_t mask = (std::uint64_t{1} << 48) - 1;
    std::uint64_t state_;
};

// Asks the update host, on a thread of its own, whether a newer release
// exists: 10 s after start_check(), then every 12 to 36 hours. Only a
// number above versao_atual counts as an update. The outcome of the last
// check is readable from any thread at any time.
class UpdateChecker {
public:
    static constexpr int versao_atual = 31;
    static constexpr const char* check_path = "/downloads/webupdate/qelups_check_win_dbg.txt";
    static constexpr const char* setup_path = "/downloads/webupdate/qelups_setup_dbg.exe";

    // When the checks run. The defaults are the server's; tests shrink them.
    struct Schedule {
        std::chrono::milliseconds first_delay = std::chrono::seconds(10);
        // The drawn delays are counted in this unit (one second normally).
        std::chrono::microseconds unit = std::chrono::seconds(1);
    };

    // One consistent view of the last check.
    struct Estado {
        bool check_succeeded = false;
        bool update_needed = false;
        std::string release_notes;
    };

    // Reads the update host ("update.servidor", "update.porta") and the proxy
    // ("proxy.servidor", "proxy.porta") from `config` at each check. The
    // server's schedule, except that QELUPS_UPDATE_FIRST_DELAY_MS (in
    // milliseconds) replaces the first delay when set, for tests.
    explicit UpdateChecker(Server::Config& config);
    UpdateChecker(Server::Config& config, Schedule schedule);
    // Stops the loop and joins the thread (a check in progress finishes
    // first, bounded by its 10 s timeout).
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Arms the first check and starts the thread; does nothing once started.
    // Without an update host of its own ("update.servidor" empty or the
    // placeholder of a default file) no check ever runs, and standard error
    // says so once.
    void start_check();
    // Whether `config` names an update host to ask.
    static bool configurado(const Server::Config& config);

    // One check now, on the caller's thread. Network errors throw and leave
    // the outcome as it was.
    void do_check();

    Estado estado() const;
    bool check_succeeded() const { return estado().check_succeeded; }
    bool update_needed() const { return estado().update_needed; }
    std::string release_notes() const { return estado().release_notes; }

    // Seconds until the next check: int(u * 86400) + 43200 for the next u
    // of the generator below 1, i.e. 12 h to just under 36 h.
    static int next_delay_seconds(Drand48& generator);

private:
    struct Loop;  // event loop, timer and thread, kept out of this header

    void arm(std::chrono::microseconds delay);
    void update_timer_timeout(bool cancelled);

    // Written by the checker's thread, read by page threads.
    mutable std::mutex mutex_;
    Estado estado_;
    std::unique_ptr<Loop> loop_;
    // Only the checker's thread draws from it once started.
    Drand48 generator_;
    Server::Config& config_;
    Schedule schedule_;
    bool desligado_ = false;
};

} // namespace QEL
