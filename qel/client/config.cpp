#include "qel/client/config.hpp"
#include "torvi/texto.hpp"

#include <boost/program_options.hpp>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace po = boost::program_options;

namespace QEL { namespace Client {

Config::Config(std::string path) : path_(std::move(path)) { load_file(); }

Config::~Config() {
    try {
        save();
    } catch (...) {
        Torvi::Diagnostico() << "Config::~Config(): Erro ao salvar configuracao.";
    }
}

void Config::load_file() {
    po::options_description desc("", 80);
    desc.add_options()
        ("desligamento.preferir_hibernar", po::value(&preferir_hibernar_)->default_value("N"))
        ("desligamento.comando", po::value(&comando_)->default_value(""))
        ("desligamento.comando_hibernar", po::value(&comando_hibernar_)->default_value(""))
        ("servidor.enderecos", po::value(&servidor_enderecos_)->default_value(""));
    po::variables_map vm;
    std::ifstream in(path_);
    if (in)
        po::store(po::parse_config_file(in, desc, true), vm);
    else
        po::store(po::parsed_options(&desc), vm);
    po::notify(vm);
}

std::string Config::to_text() const {
    std::ostringstream out;
    out << "[desligamento]\n";
    out << "preferir_hibernar = " << preferir_hibernar_ << "\n";
    // The commands are written only when the administrator set them, so a
    // file from a fresh install keeps following the default rule.
    if (!comando_.empty()) out << "comando = " << comando_ << "\n";
    if (!comando_hibernar_.empty()) out << "comando_hibernar = " << comando_hibernar_ << "\n";
    out << "\n";
    // Always written, empty or not, so the administrator finds the key to set.
    out << "[servidor]\n";
    out << "enderecos = " << servidor_enderecos_ << "\n";
    out << "\n";
    return out.str();
}

void Config::save() const {
    const std::string text = to_text();
    // Written beside the file and renamed over it, with its mode set
    // whatever the umask: a half-written file must never replace the old one.
    const std::string tmp = path_ + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path_.c_str()) != 0) ::unlink(tmp.c_str());
}

std::string Config::comando_padrao() {
    struct stat st;
    return ::stat("/sbin/init", &st) == 0 ? "/sbin/init 0" : "init 0";
}

std::string Config::comando_desligamento() const { return comando_.empty() ? comando_padrao() : comando_; }

std::string Config::comando_hibernacao() const {
    return comando_hibernar_.empty() ? comando_desligamento() : comando_hibernar_;
}

}} // namespace QEL::Client
