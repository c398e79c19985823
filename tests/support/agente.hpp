#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qeltest {

// Receives the datagrams of the system log on a socket of the test (the
// sandboxed agent's /dev/log points here). Each entry is one message as
// sent: "<priority>timestamp identity: text".
class SyslogReceptor {
public:
    explicit SyslogReceptor(std::string path);
    ~SyslogReceptor();
    SyslogReceptor(const SyslogReceptor&) = delete;
    SyslogReceptor& operator=(const SyslogReceptor&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> mensagens() const;
    // Waits for a message containing `texto`.
    bool esperar(const std::string& texto, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // How many messages contain `texto`.
    int contar(const std::string& texto) const;

private:
    void receber();

    std::string path_;
    int fd_ = -1;
    bool parar_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> mensagens_;
    std::thread thread_;
};

// How to start the agent.
struct OpcoesAgente {
    std::string servidores = "127.0.0.1";  // [servidor] enderecos
    std::string preferir_hibernar = "N";
    std::string texto_extra;               // appended to the configuration
    std::string netns;                     // a /proc/PID/ns/net to run in; empty: the test's own
    std::vector<std::string> argumentos;   // of qelupsclient, e.g. "-d"
};

// The only way the tests start qelupsclient. The agent's halt commands are
// a recorder script of the test (it appends "<epoch seconds> <its name>
// <arguments>" to a file); the agent runs through tests/agent-sandbox, as
// PID 1's child of its own PID and mount namespaces where every halt program
// of the system is the recorder too, and which refuses to start it unless
// the configuration names the recorder as both commands.
class Agente {
public:
    explicit Agente(OpcoesAgente opcoes = {});
    // Stops the agent (SIGKILL to the sandbox if it lingers).
    ~Agente();
    Agente(const Agente&) = delete;
    Agente& operator=(const Agente&) = delete;

    // Starts the sandbox with the agent; false when it ended at once.
    // Waits until the agent listens and handles SIGTERM.
    bool iniciar();
    // SIGTERM to the agent; the sandbox's exit status (the agent's).
    int parar();

    // The agent's process id as this process sees it (0 when not running).
    pid_t pid_agente() const;
    // Exit status of the sandbox once it ended.
    std::optional<int> esperar_fim(std::chrono::milliseconds timeout);

    // Lines the recorder wrote, in order: "<epoch> <name> <arguments>".
    std::vector<std::string> gravacoes() const;
    // The epoch seconds of a recorded line.
    static double instante(const std::string& gravacao);
    // Waits until the recorder has at least n lines.
    bool esperar_gravacoes(std::size_t n, std::chrono::milliseconds timeout) const;

    // What the sandbox and the agent wrote on standard error (in daemon
    // mode the agent's own lines are in its error file, erro_daemon()).
    std::string err() const { return processo_ ? processo_->err() : std::string(); }
    std::string erro_daemon() const { return read_file(data_ + "/qelupsclient.err"); }
    SyslogReceptor& syslog() { return *syslog_; }

    const std::string& dir() const { return dir_.path(); }
    const std::string& data() const { return data_; }
    const std::string& gravador() const { return gravador_; }
    std::string config_path() const { return data_ + "/qelupsclient.cfg"; }

    // The configuration text the harness writes for these options.
    static std::string configuracao(const OpcoesAgente& opcoes, const std::string& gravador);
    // The command that starts the sandbox (exposed for the harness's own test).
    std::vector<std::string> comando() const;

private:
    OpcoesAgente opcoes_;
    TempDir dir_;
    std::string data_;
    std::string gravador_;
    std::string registro_;
    std::unique_ptr<SyslogReceptor> syslog_;
    std::unique_ptr<Process> processo_;
};

// The processes descending from `pid` (children, grandchildren...).
std::vector<pid_t> descendentes(pid_t pid);
// The name of a process (its comm), or "" when it is gone.
std::string nome_processo(pid_t pid);

} // namespace qeltest
