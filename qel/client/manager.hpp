#pragma once
#include <memory>
#include <mutex>
#include <string>

namespace boost { namespace system { class error_code; } }
namespace Poco { class Logger; }

namespace QEL { namespace Client {

class Config;

// Carries out what a server asked for: shut down, hibernate or run a script,
// each after a delay. At most one action is pending: a new request replaces
// it and a cancel request drops it. Owns the agent's system-log logger
// ("QEL Cliente", identity "qelupsclient", user facility).
//
// States: idle (no worker), pending (the worker waits for the timer), acting
// (the worker runs the action) and idle again. Scheduling and cancelling run
// one at a time under mutex_; scheduling while an action runs waits for it
// to end, since it joins the worker.
class Manager {
public:
    enum Acao { DESLIGAR = 1, HIBERNAR = 2, EXECUTAR_SCRIPT = 4 };

    // `script_path` is where a script is written before it runs; it must be
    // inside a directory only the agent's user can write.
    Manager(const Config& config, std::string script_output_path, std::string script_path);
    // Drops a pending action and joins the worker.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Replaces the pending action by `acao`, due `segundos` from now (a
    // negative delay counts as already due). Other action numbers schedule
    // a wait that does nothing.
    void agendar_acao(int acao, int segundos, const std::string& texto);
    // Drops the pending action, if any.
    void cancelar();

    // The actions, run now on the caller's thread.
    void desligar(int);
    void hibernar();
    void executar_script(const std::string& texto);

    // The user-notification hook of the endpoints; this agent has no user
    // session to tell, so it does nothing.
    void notificar(const std::string&) {}

    // System-log lines at those priorities.
    void log_aviso(const std::string& texto);
    void log_nota(const std::string& texto);
    void log_critico(const std::string& texto);

    const Config& config() const { return config_; }
    const std::string& script_path() const { return script_path_; }

    // The script text as written to the file: every CR LF pair becomes LF;
    // lone CR and LF stay.
    static std::string converter_crlf(const std::string& texto);

private:
    struct Loop;  // event loop, timer and worker, kept out of this header

    void acao_timer_timeout(const boost::system::error_code& error, int acao, const std::string& texto);
    void parar_worker();
    void executar_comando(const std::string& comando);
    // Writes the script file afresh: the old file (or whatever was planted
    // in its place) is unlinked and a new one created without following
    // links. Throws with the reason on failure.
    void gravar_script(const std::string& texto);

    const Config& config_;
    std::string script_output_path_;
    std::string script_path_;
    Poco::Logger& logger_;
    std::mutex mutex_;
    std::unique_ptr<Loop> loop_;
};

}} // namespace QEL::Client
