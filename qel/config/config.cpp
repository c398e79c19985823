#include "qel/config/config.hpp"
#include "qel/config/verificacao.hpp"
#include "torvi/texto.hpp"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace po = boost::program_options;

namespace QEL { namespace Server {

Config::Config(std::string path) : path_(std::move(path)) { load(); }

Config::~Config() {
    try {
        save();
    } catch (...) {
        Torvi::Diagnostico() << "Config::~Config(): Erro ao salvar configuracao.";
    }
}

void Config::load() {
    auto guard = lock();
    po::options_description desc("", 80);
    desc.add_options()
        ("com.porta", po::value(&com_porta_)->default_value("/dev/ttyS0"))
        ("smtp.servidor", po::value(&smtp_servidor_)->default_value("smtp.example.com"))
        ("smtp.usar-ssl", po::value(&smtp_usar_ssl_)->default_value(0))
        ("smtp.porta", po::value(&smtp_porta_)->default_value(25))
        ("smtp.metodo-login", po::value(&smtp_metodo_login_)->default_value("login"))
        ("smtp.login", po::value(&smtp_login_)->default_value("nobreak@example.com"))
        ("smtp.senha", po::value(&smtp_senha_)->default_value("morvinta"))
        ("smtp.remetente", po::value(&smtp_remetente_)->default_value("monitor@example.com"))
        ("proxy.servidor", po::value(&proxy_servidor_)->default_value(""))
        ("proxy.porta", po::value(&proxy_porta_)->default_value(80))
        ("gsm.porta", po::value(&gsm_porta_)->default_value("/dev/ttyS3"))
        ("gsm.local", po::value(&gsm_local_)->default_value("IP"))
        ("gsm.contato", po::value(&gsm_contato_)->default_value("Nome"))
        ("timeout.falha-rede", po::value(&timeout_falha_rede_)->default_value(30))
        ("timeout.desligamento", po::value(&timeout_desligamento_)->default_value(60))
        ("habilitar_deslig.option", po::value(&habilitar_deslig_option_)->default_value("Y"))
        ("habilitar_deslig.mode", po::value(&habilitar_deslig_mode_)->default_value("bateria"))
        ("autentic.req", po::value(&autentic_req_)->default_value("N"))
        ("update.servidor", po::value(&update_servidor_)->default_value(default_update_servidor))
        ("update.porta", po::value(&update_porta_)->default_value(default_update_porta))
        ("update.chave-publica", po::value(&update_chave_publica_)->default_value(default_update_chave_publica))
        ("update.comando-servico",
         po::value(&update_comando_servico_)->default_value(default_update_comando_servico))
        ("login.falhas", po::value(&login_falhas_)->default_value(default_login_falhas))
        ("login.bloqueio", po::value(&login_bloqueio_)->default_value(default_login_bloqueio))
        ("login.bloqueio-maximo", po::value(&login_bloqueio_maximo_)->default_value(default_login_bloqueio_maximo))
        ("snmp.comunidade", po::value(&snmp_comunidade_)->default_value(default_snmp_comunidade))
        ("telnet.prazo-login", po::value(&telnet_prazo_login_)->default_value(default_telnet_prazo_login))
        ("telnet.inatividade", po::value(&telnet_inatividade_)->default_value(default_telnet_inatividade));

    VerificacaoConfig verificacao(path_, desc);
    po::variables_map vm;
    std::ifstream in(path_);
    try {
        if (in) {
            verificacao.ler(in);
            in.clear();
            in.seekg(0);
            po::store(po::parse_config_file(in, desc, true), vm);
        } else {
            po::store(po::parsed_options(&desc), vm);
        }
        po::notify(vm);
    } catch (const po::error& e) {
        throw po::error(path_ + ": " + e.what());
    }
    verificar_valores(verificacao);
    avisos_ = verificacao.avisos();
    for (const auto& aviso : avisos_) Torvi::Diagnostico() << aviso;
}

void Config::verificar_valores(VerificacaoConfig& v) {
    // Values that cannot work keep their default, and the file says where.
    struct Faixa {
        const char* chave;
        int Config::*membro;
        int minimo, maximo, padrao;
    };
    const Faixa faixas[] = {
        {"smtp.porta", &Config::smtp_porta_, 1, 65535, 25},
        {"proxy.porta", &Config::proxy_porta_, 1, 65535, 80},
        {"update.porta", &Config::update_porta_, 1, 65535, default_update_porta},
        // Minutes on battery before the clients go (a day at most) and the
        // seconds they wait (an hour at most).
        {"timeout.falha-rede", &Config::timeout_falha_rede_, 0, 1440, 30},
        {"timeout.desligamento", &Config::timeout_desligamento_, 0, 3600, 60},
    };
    for (const Faixa& f : faixas) {
        if (this->*f.membro >= f.minimo && this->*f.membro <= f.maximo) continue;
        v.avisar(v.onde(f.chave) + "\"" + f.chave + "\" = " + std::to_string(this->*f.membro) +
                 " fora do intervalo de " + std::to_string(f.minimo) + " a " + std::to_string(f.maximo) +
                 "; usado o padrão " + std::to_string(f.padrao) + ".");
        this->*f.membro = f.padrao;
    }
    struct Escolha {
        const char* chave;
        std::string Config::*membro;
        std::vector<std::string> valores;
        const char* padrao;
    };
    const Escolha escolhas[] = {
        {"autentic.req", &Config::autentic_req_, {"Y", "N"}, "N"},
        {"habilitar_deslig.option", &Config::habilitar_deslig_option_, {"Y", "N"}, "Y"},
        {"habilitar_deslig.mode", &Config::habilitar_deslig_mode_, {"bateria", "rede"}, "bateria"},
    };
    for (const Escolha& e : escolhas) {
        const std::string& valor = this->*e.membro;
        if (std::find(e.valores.begin(), e.valores.end(), valor) != e.valores.end()) continue;
        std::string aceitos;
        for (const auto& a : e.valores) aceitos += (aceitos.empty() ? "" : " ou ") + a;
        v.avisar(v.onde(e.chave) + "\"" + e.chave + "\" = \"" + valor + "\" não é " + aceitos +
                 "; usado o padrão " + e.padrao + ".");
        this->*e.membro = e.padrao;
    }
}

void Config::save_var(std::ostream& out, const std::string& value, const char* name) {
    out << name << " = " << value << "\n";
    out.flush();
}

std::string Config::to_text() const {
    auto guard = lock();
    std::ostringstream out;
    auto optional = [&out](const std::string& value, const char* name) {
        if (!value.empty()) save_var(out, value, name);
    };
    out << "[com]\n";
    out << "porta = " << com_porta_ << "\n";
    out << "\n";
    out << "[smtp]\n";
    optional(smtp_servidor_, "servidor");
    out << "usar-ssl = " << smtp_usar_ssl_ << "\n";
    out << "porta = " << smtp_porta_ << "\n";
    out << "metodo-login = " << smtp_metodo_login_ << "\n";
    optional(smtp_login_, "login");
    optional(smtp_senha_, "senha");
    optional(smtp_remetente_, "remetente");
    out << "\n";
    out << "[proxy]\n";
    optional(proxy_servidor_, "servidor");
    out << "porta = " << proxy_porta_ << "\n";
    out << "\n";
    out << "[gsm]\n";
    out << "porta = " << gsm_porta_ << "\n";
    out << "local = " << gsm_local_ << "\n";
    out << "contato = " << gsm_contato_ << "\n";
    out << "[timeout]\n";
    out << "falha-rede = " << timeout_falha_rede_ << "\n";
    out << "desligamento = " << timeout_desligamento_ << "\n";
    out << "[habilitar_deslig]\n";
    out << "option = " << habilitar_deslig_option_ << "\n";
    out << "mode = " << habilitar_deslig_mode_ << "\n";
    out << "\n";
    out << "[autentic]\n";
    save_var(out, autentic_req_, "req");
    out << "\n";
    const bool servidor_proprio = update_servidor_ != default_update_servidor;
    const bool porta_propria = update_porta_ != default_update_porta;
    const bool chave_propria = update_chave_publica_ != default_update_chave_publica;
    const bool servico_proprio = update_comando_servico_ != default_update_comando_servico;
    if (servidor_proprio || porta_propria || chave_propria || servico_proprio) {
        out << "[update]\n";
        if (servidor_proprio) save_var(out, update_servidor_, "servidor");
        if (porta_propria) out << "porta = " << update_porta_ << "\n";
        if (chave_propria) save_var(out, update_chave_publica_, "chave-publica");
        if (servico_proprio) save_var(out, update_comando_servico_, "comando-servico");
        out << "\n";
    }
    const bool login_proprio = login_falhas_ != default_login_falhas || login_bloqueio_ != default_login_bloqueio ||
                               login_bloqueio_maximo_ != default_login_bloqueio_maximo;
    if (login_proprio) {
        out << "[login]\n";
        out << "falhas = " << login_falhas_ << "\n";
        out << "bloqueio = " << login_bloqueio_ << "\n";
        out << "bloqueio-maximo = " << login_bloqueio_maximo_ << "\n";
        out << "\n";
    }
    if (snmp_comunidade_ != default_snmp_comunidade) {
        out << "[snmp]\n";
        save_var(out, snmp_comunidade_, "comunidade");
        out << "\n";
    }
    const bool prazo_proprio = telnet_prazo_login_ != default_telnet_prazo_login;
    const bool inatividade_propria = telnet_inatividade_ != default_telnet_inatividade;
    if (prazo_proprio || inatividade_propria) {
        out << "[telnet]\n";
        if (prazo_proprio) out << "prazo-login = " << telnet_prazo_login_ << "\n";
        if (inatividade_propria) out << "inatividade = " << telnet_inatividade_ << "\n";
        out << "\n";
    }
    return out.str();
}

void Config::save() {
    auto guard = lock();
    const std::string text = to_text();
    // Written beside the file and renamed over it, so a crash or power cut
    // in the middle of a save never leaves a truncated configuration.
    const std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path_.c_str()) != 0) ::unlink(tmp.c_str());
}

}} // namespace QEL::Server
