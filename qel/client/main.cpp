#include "qel/client/main.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

#include "qel/client/config.hpp"
#include "qel/client/discoverer.hpp"
#include "qel/client/handlers.hpp"
#include "qel/client/manager.hpp"
#include "qel/client/servidores_autorizados.hpp"
#include "torvi/exception.hpp"
#include "torvi/http/server.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Client {

Main::DataDirectory::DataDirectory(const std::string& path) {
    std::filesystem::create_directories(path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Torvi::Exception("diretorio de dados " + path + " inacessivel ou nao e um diretorio.");
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throw Torvi::Exception("chmod 0700 em " + path + ": " + std::strerror(errno));
}

Main::Main(const std::string& data_directory)
    : data_directory_(data_directory),
      directory_(data_directory),
      config_(std::make_unique<Config>(data_directory + "/qelupsclient.cfg")),
      manager_(std::make_unique<Manager>(*config_, data_directory + "/script_output.log",
                                         script_path(data_directory))) {
    // Written back at once, so a fresh install shows every setting to fill in.
    config_->save();
    auto avisar = [this](const std::string& texto) {
        Torvi::Diagnostico() << texto;
        manager_->log_aviso(texto);
    };
    servidores_ = std::make_unique<ServidoresAutorizados>(config_->servidor_enderecos_, avisar);
    if (servidores_->vazio())
        avisar("Nenhum servidor autorizado: todos os pedidos de desligamento, script e teste serão recusados. "
               "Informe os endereços dos servidores QEL em [servidor] enderecos de " + config_->path() +
               " e reinicie o agente.");
    // Scripts are the one large body the agent takes.
    Torvi::HTTP::Server::Options opcoes;
    opcoes.max_body_bytes = HTTP::Handlers::ExecutarScript::limite_corpo;
    http_ = Torvi::HTTP::Server::abrir(http_port, opcoes);
    discoverer_ = std::make_unique<Discoverer>();
    HTTP::Handlers::register_client_routes(*http_, *manager_, *servidores_, *config_, handlers_);
}

Main::~Main() {
    stop();
    discoverer_.reset();
    http_.reset();
    handlers_.clear();
    servidores_.reset();
    manager_.reset();
    config_.reset();
}

void Main::start() {
    if (started_) return;
    http_->start();
    started_ = true;
}

void Main::stop() {
    if (!started_) return;
    started_ = false;
    http_->stop();
}

}} // namespace QEL::Client
