#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Poco { class Logger; }

namespace QEL { namespace Client {

class Config;

// Carries out what a server asked for: shut down, hibernate or run a script,
// each after a delay. At most one action is pending: a new request replaces
// it and a cancel request drops it. Owns the agent's system-log logger
// ("QEL Cliente", identity "qelupsclient", user facility).
//
// One worker waits for the pending action's time and runs it. Scheduling and
// cancelling only change what is pending, under mutex_, and never wait for
// an action under way: a request that arrives while an action runs is
// settled at once, in the order the requests were handled, and its action
// runs when it is due and the one before has ended.
class Manager {
public:
    enum Acao { DESLIGAR = 1, HIBERNAR = 2, EXECUTAR_SCRIPT = 4 };

    // What a cancel request found.
    enum Cancelamento {
        CANCELADO,       // nothing runs now (a pending action, if any, was dropped)
        EM_EXECUCAO,     // an action runs now and goes on to its end
    };

    // `script_path` is where a script is written before it runs; it must be
    // inside a directory only the agent's user can write.
    Manager(const Config& config, std::string script_output_path, std::string script_path);
    // Drops a pending action and joins the worker (after an action under
    // way has ended).
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Replaces the pending action by `acao`, due `segundos` from now (a
    // negative delay counts as already due), and logs what it will do.
    // Other action numbers schedule a wait that does nothing.
    void agendar_acao(int acao, int segundos, const std::string& texto);
    // Drops the pending action, if any.
    Cancelamento cancelar();

    // What an action does, as the log says it when it is scheduled ("...
    // em N segundos.") and when it starts: "Desligando o computador" (at
    // the start "Desligando computador."), "Hibernando o computador" (only
    // with a hibernation command of its own), "Executando o script".
    std::string descricao(int acao) const;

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
    struct Pendente;

    // The worker: waits for the pending action's time, then runs it.
    void laco();
    void executar(int acao, const std::string& texto);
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
    std::condition_variable mudou_;
    std::unique_ptr<Pendente> pendente_;
    bool executando_ = false;
    bool parar_ = false;
    std::thread worker_;
};

}} // namespace QEL::Client
