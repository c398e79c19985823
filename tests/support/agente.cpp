/*
 * Runs the agent under test inside a PID and mount namespace sandbox and watches what it does.
 * SyslogReceptor binds a Unix datagram socket and a background thread stores each datagram under a
 * mutex until the destructor sets the stop flag. Agente builds a temporary data directory, a
 * recorder script standing in for the halt commands, a configuration and a SyslogReceptor, all
 * before iniciar() can build the command line. The agent's own pid is found by walking /proc from
 * the sandbox's pid; parar() sends SIGTERM to it and falls back to SIGKILL on the sandbox.
 */
#include "support/agente.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qeltest {

using namespace std::chrono_literals;

SyslogReceptor::SyslogReceptor(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of sizeof sun_path characters or more
    // is refused before strcpy.
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) throw std::runtime_error("syslog socket: " + path_);
    // Any file already at the path is removed first, since bind on an existing path fails with the
    // address in use.
    std::strcpy(addr.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind " + path_ + ": " + std::strerror(errno));
    // With a 50 ms receive timeout, recv returns at least every 50 ms even when no datagram comes,
    // so the loop rechecks parar_ and the destructor's join waits about that long at most.
    timeval tv{0, 50000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Started only after fd_ is bound, because receber reads from it at once.
    thread_ = std::thread([this] { receber(); });
}

SyslogReceptor::~SyslogReceptor() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The flag is set under the mutex that receber reads it with; join comes before close so
        // recv never runs on a closed descriptor.
        parar_ = true;
    }
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void SyslogReceptor::receber() {
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (parar_) return;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // A timeout or error gives -1 and an empty datagram gives 0; both are dropped and the loop
        // goes back to check the stop flag.
        if (n <= 0) continue;
        std::lock_guard<std::mutex> guard(mutex_);
        // One entry per datagram, exactly n bytes; on a datagram socket any bytes past the 4096 of
        // the buffer are discarded by recv.
        mensagens_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> SyslogReceptor::mensagens() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy, so callers can scan it without holding the lock while the thread keeps appending.
    return mensagens_;
}

int SyslogReceptor::contar(const std::string& texto) const {
    // Counts messages, not occurrences: a message holding the text twice adds one.
    int n = 0;
    for (const auto& m : mensagens())
        if (m.find(texto) != std::string::npos) ++n;
    return n;
}

bool SyslogReceptor::esperar(const std::string& texto, std::chrono::milliseconds timeout) const {
    return wait_for([&] { return contar(texto) > 0; }, timeout);
}

namespace {

std::string mount_namespace() {
    std::error_code ec;
    // On failure the error code is set and the path is empty, so an empty string is passed on.
    return std::filesystem::read_symlink("/proc/self/ns/mnt", ec).string();
}

pid_t pai_de(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string texto;
    std::getline(in, texto);
    // "pid (comm) state ppid ...": comm may hold blanks, so read after ')'.
    const auto fecha = texto.rfind(')');
    // An unreadable or vanished process gives an empty line and ppid 0, which matches no pid that
    // is looked for.
    if (fecha == std::string::npos) return 0;
    std::istringstream resto(texto.substr(fecha + 1));
    std::string estado;
    pid_t ppid = 0;
    resto >> estado >> ppid;
    return ppid;
}

} // namespace

// Takes one snapshot of every process's parent, then does a breadth-first walk from raiz:
// encontrados grows while it is scanned by index, since push_back would invalidate iterators. For
// 10 → 20 → 30 the list goes [10], [10,20], [10,20,30], and raiz is dropped to give [20,30].
// Within one level pids come in ascending order, as std::map keeps them.
std::vector<pid_t> descendentes(pid_t raiz) {
    std::map<pid_t, pid_t> pais;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            char* fim = nullptr;
            const long pid = std::strtol(e->d_name, &fim, 10);
            // Only names made wholly of digits pass: for "self" or "." strtol stops at the first
            // character, so fim does not point at the NUL.
            if (*fim == '\0' && pid > 0) pais[static_cast<pid_t>(pid)] = pai_de(static_cast<pid_t>(pid));
        }
        ::closedir(d);
    }
    std::vector<pid_t> encontrados{raiz};
    for (std::size_t i = 0; i < encontrados.size(); ++i)
        for (const auto& [pid, pai] : pais)
            if (pai == encontrados[i]) encontrados.push_back(pid);
    encontrados.erase(encontrados.begin());
    return encontrados;
}

std::string nome_processo(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string nome;
    // getline drops the trailing newline of comm; a process that is gone leaves the file unopened
    // and the name empty.
    std::getline(in, nome);
    return nome;
}

std::string Agente::configuracao(const OpcoesAgente& opcoes, const std::string& gravador) {
    std::ostringstream out;
    // Both halt commands are the recorder with a different argument, so each recorded line tells
    // which one the agent ran; texto_extra follows [servidor] verbatim and can add keys there or
    // open new sections.
    out << "[desligamento]\n"
        << "preferir_hibernar = " << opcoes.preferir_hibernar << "\n"
        << "comando = " << gravador << " desligar\n"
        << "comando_hibernar = " << gravador << " hibernar\n"
        << "\n[servidor]\n"
        << "enderecos = " << opcoes.servidores << "\n"
        << opcoes.texto_extra;
    return out.str();
}

Agente::Agente(OpcoesAgente opcoes)
    : opcoes_(std::move(opcoes)),
      data_(dir_.file("data")),
      gravador_(dir_.file("gravador")),
      registro_(dir_.file("gravador.log")) {
    std::filesystem::create_directories(data_);
    // Each call appends one line to registro_: the time in seconds with nanoseconds, then $0 and
    // the arguments.
    write_file(gravador_, "#!/bin/sh\n"
                          "# Stands in for every halt program: records the call and does nothing.\n"
                          "printf '%s %s\\n' \"$(date +%s.%N)\" \"$0 $*\" >> '" +
                              registro_ + "'\n");
    ::chmod(gravador_.c_str(), 0755);
    // Written after the recorder exists, since the configuration names it as both commands.
    write_file(config_path(), configuracao(opcoes_, gravador_));
    // Created last; comando() needs syslog_->path() to hand the socket to the sandbox script.
    syslog_ = std::make_unique<SyslogReceptor>(dir_.file("log.sock"));
}

Agente::~Agente() {
    if (processo_ && processo_->running()) {
        parar();
    }
    processo_.reset();
}

std::vector<std::string> Agente::comando() const {
    std::vector<std::string> argv;
    // nsenter goes first, so the sandbox and everything under it join the given network namespace.
    if (!opcoes_.netns.empty()) argv = {"/usr/bin/nsenter", "--net=" + opcoes_.netns, "--"};
    // --fork makes the agent's parent PID 1 of the new namespace, --kill-child ends it if unshare
    // dies, and private propagation keeps the sandbox's mounts from reaching this process. The
    // script takes the recorder and the log socket, then "--" and the agent binary.
    const std::vector<std::string> sandbox = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
                                              "--propagation", "private", "--", "/bin/sh",
                                              QELUPS_SOURCE_DIR "/tests/agent-sandbox", gravador_, syslog_->path(),
                                              "--", QELUPSCLIENT_BIN};
    argv.insert(argv.end(), sandbox.begin(), sandbox.end());
    argv.insert(argv.end(), opcoes_.argumentos.begin(), opcoes_.argumentos.end());
    return argv;
}

// The sandbox runs some twenty-five mounts and checks before the agent: on a
// busy machine, with many tests at once, that takes a while.
bool Agente::iniciar() {
    // The sandbox runs with cwd and TMPDIR in the test's temporary directory and is told this
    // process's mount namespace.
    processo_ = std::make_unique<Process>(comando(),
                                          std::map<std::string, std::string>{{"QELUPS_DATA_DIR", data_},
                                                                             {"QELUPS_WORK_DIR", dir_.path()},
                                                                             {"QELTEST_MNT_NS", mount_namespace()},
                                                                             {"QELTEST_MONTAGENS", QELTEST_MONTAGENS_BIN},
                                                                             {"TMPDIR", dir_.path()}},
                                          dir_.path());
    // Only an argument exactly equal to "-d" counts as daemon mode.
    const bool daemon = std::find(opcoes_.argumentos.begin(), opcoes_.argumentos.end(), "-d") !=
                        opcoes_.argumentos.end();
    // In daemon mode the launching agent exits at once; the one to wait for
    // is the one that handles SIGTERM.
    if (!wait_for(
            [&] {
                const pid_t pid = pid_agente();
                // Ends once a qelupsclient process has a SIGTERM handler in place, or once the
                // sandbox has exited.
                return (pid != 0 && wait_signal_handler(pid, SIGTERM, 0ms)) || !processo_->running();
            },
            30s))
        return false;
    return wait_for(
        [&] {
            const std::string texto = daemon ? erro_daemon() : err();
            // Seeing the line is not enough: the trailing running() check still returns false when
            // the sandbox exited in the meantime.
            return texto.find("[DEBUG-CLI] DEBUG VER 3") != std::string::npos || !processo_->running();
        },
        30s) &&
           processo_->running();
}

pid_t Agente::pid_agente() const {
    if (!processo_) return 0;
    pid_t encontrado = 0;
    for (pid_t pid : descendentes(processo_->pid()))
        if (nome_processo(pid) == "qelupsclient") encontrado = pid;  // the daemon comes after its launcher
    return encontrado;
}

std::optional<int> Agente::esperar_fim(std::chrono::milliseconds timeout) {
    // Without a started process there is nothing to wait for.
    if (!processo_) return std::nullopt;
    return processo_->wait(timeout);
}

int Agente::parar() {
    if (!processo_) return -1;
    // SIGTERM goes to the agent only, not to the sandbox; when no agent is found no signal is sent
    // and the wait still runs.
    if (const pid_t pid = pid_agente()) ::kill(pid, SIGTERM);
    auto status = processo_->wait(15s);
    if (!status) {
        // After 15 s without an exit, SIGKILL goes to the sandbox process and up to 5 s more are
        // allowed; -1 when even that gives no status.
        processo_->signal(SIGKILL);
        status = processo_->wait(5s);
    }
    return status ? *status : -1;
}

std::vector<std::string> Agente::gravacoes() const {
    std::vector<std::string> linhas;
    std::istringstream in(read_file(registro_));
    std::string linha;
    while (std::getline(in, linha))
        if (!linha.empty()) linhas.push_back(linha);
    return linhas;
}

// strtod reads only the leading number: "12.5 /sbin/halt" gives 12.5, and a line without one gives
// 0.
double Agente::instante(const std::string& gravacao) { return std::strtod(gravacao.c_str(), nullptr); }

bool Agente::esperar_gravacoes(std::size_t n, std::chrono::milliseconds timeout) const {
    // Polls by rereading the whole log file each time.
    return wait_for([&] { return gravacoes().size() >= n; }, timeout);
}

} // namespace qeltest
