#include "qel/client/manager.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/SyslogChannel.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "qel/client/config.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Client {

namespace {

Poco::Logger& criar_logger() {
    Poco::Logger& logger = Poco::Logger::get("QEL Cliente");
    Poco::AutoPtr<Poco::SyslogChannel> canal(new Poco::SyslogChannel(
        "qelupsclient", Poco::SyslogChannel::SYSLOG_CONS, Poco::SyslogChannel::SYSLOG_USER));
    logger.setChannel(canal);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    return logger;
}

// The path as one shell word, whatever characters the data directory has.
std::string citado(const std::string& texto) {
    std::string out = "'";
    for (char c : texto) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

struct Manager::Pendente {
    int acao;
    std::string texto;
    std::chrono::steady_clock::time_point quando;
};

Manager::Manager(const Config& config, std::string script_output_path, std::string script_path)
    : config_(config),
      script_output_path_(std::move(script_output_path)),
      script_path_(std::move(script_path)),
      logger_(criar_logger()) {
    worker_ = std::thread([this] { laco(); });
}

Manager::~Manager() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        parar_ = true;
        pendente_.reset();
    }
    mudou_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::string Manager::descricao(int acao) const {
    if (acao == EXECUTAR_SCRIPT) return "Executando o script";
    if (acao == HIBERNAR && !config_.comando_hibernar_.empty()) return "Hibernando o computador";
    // Without a command of its own, hibernating halts.
    return "Desligando o computador";
}

void Manager::agendar_acao(int acao, int segundos, const std::string& texto) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pendente_ = std::make_unique<Pendente>(
            Pendente{acao, texto, std::chrono::steady_clock::now() + std::chrono::seconds(segundos)});
    }
    mudou_.notify_all();
    log_aviso(descricao(acao) + " em " + std::to_string(segundos) + " segundos.");
}

Manager::Cancelamento Manager::cancelar() {
    std::lock_guard<std::mutex> guard(mutex_);
    pendente_.reset();
    // The worker finds nothing when it wakes; no need to wake it.
    return executando_ ? EM_EXECUCAO : CANCELADO;
}

void Manager::laco() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (parar_) return;
        if (!pendente_) {
            mudou_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < pendente_->quando) {
            mudou_.wait_until(lock, pendente_->quando);
            continue;
        }
        const Pendente p = *pendente_;
        pendente_.reset();
        executando_ = true;
        lock.unlock();
        try {
            executar(p.acao, p.texto);
        } catch (const std::exception& e) {
            Torvi::Diagnostico() << "Client::Manager: " << e.what();
        }
        lock.lock();
        executando_ = false;
    }
}

void Manager::executar(int acao, const std::string& texto) {
    if (acao != HIBERNAR && acao != EXECUTAR_SCRIPT && acao != DESLIGAR) return;
    // The halt keeps the notice it has always had.
    const std::string d = descricao(acao);
    log_critico(d == "Desligando o computador" ? std::string("Desligando computador.") : d + ".");
    switch (acao) {
    case HIBERNAR:
        hibernar();
        break;
    case EXECUTAR_SCRIPT:
        executar_script(texto);
        break;
    case DESLIGAR:
        desligar(0);
        break;
    default:
        break;
    }
}

void Manager::desligar(int) { executar_comando(config_.comando_desligamento()); }

// This platform offers no hibernation of its own: unless a command is set
// for it, hibernating halts like a shutdown.
void Manager::hibernar() { executar_comando(config_.comando_hibernacao()); }

void Manager::executar_comando(const std::string& comando) {
    std::cout.flush();
    std::cerr.flush();
    if (std::system(comando.c_str()) == -1) Torvi::Diagnostico() << "system(\"" << comando << "\") falhou.";
}

std::string Manager::converter_crlf(const std::string& texto) {
    std::string out;
    out.reserve(texto.size());
    std::string::size_type inicio = 0;
    for (;;) {
        std::string::size_type par = texto.find("\r\n", inicio);
        if (par == std::string::npos) break;
        out.append(texto, inicio, par - inicio);
        out += '\n';
        inicio = par + 2;
    }
    out.append(texto, inicio, std::string::npos);
    return out;
}

void Manager::gravar_script(const std::string& texto) {
    // A fixed name in a directory others can write lets them plant a link
    // or their own file; the directory is the agent's own, and the file is
    // created afresh without following links even so.
    if (::unlink(script_path_.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("unlink(" + script_path_ + "): " + std::strerror(errno));
    const int fd = ::open(script_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) throw std::runtime_error("open(" + script_path_ + "): " + std::strerror(errno));
    const std::string conteudo = converter_crlf(texto);
    const char* p = conteudo.data();
    std::size_t falta = conteudo.size();
    int erro = 0;
    // The mode is set explicitly, whatever the umask.
    if (::fchmod(fd, 0700) != 0) erro = errno;
    while (!erro && falta > 0) {
        const ssize_t n = ::write(fd, p, falta);
        if (n < 0) {
            if (errno == EINTR) continue;
            erro = errno;
            break;
        }
        p += n;
        falta -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !erro) erro = errno;
    if (erro) throw std::runtime_error("write(" + script_path_ + "): " + std::strerror(erro));
}

void Manager::executar_script(const std::string& texto) {
    try {
        gravar_script(texto);
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "Client::Manager::executar_script(): " << e.what();
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    const int status = std::system(citado(script_path_).c_str());
    if (status == -1)
        Torvi::Diagnostico() << "system() falhou.";
    else
        Torvi::Diagnostico() << "Script executado retornou: " << status;
}

void Manager::log_aviso(const std::string& texto) { logger_.warning(texto); }
void Manager::log_nota(const std::string& texto) { logger_.notice(texto); }
void Manager::log_critico(const std::string& texto) { logger_.critical(texto); }

}} // namespace QEL::Client
