// The console commands that show and change settings of the configuration
// file. Every change is saved at once.
#include "qel/telnet/command_handler.hpp"

#include <boost/program_options/variables_map.hpp>

#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/texto.hpp"

#include <utility>
#include <vector>

namespace QEL { namespace Telnet {

using Server::Config;

namespace {

// The value of a text option, when it was given.
bool texto(const boost::program_options::variables_map& options, const char* name, std::string& valor) {
    if (!options.count(name)) return false;
    valor = options[name].as<std::string>();
    return true;
}

} // namespace

// Saves the changes, each (setting, value as typed); true when saved,
// otherwise says why nothing was.
bool CommandHandler::alterar(const std::vector<std::pair<std::string, std::string>>& valores) {
    const std::string erro = manager_.config().alterar(valores);
    if (erro.empty()) return true;
    print(Torvi::Texto::para_latin1(erro) + "\n");
    return false;
}

// Shows the port kept in `member` (setting `chave`), or sets it, saves,
// runs `depois` and says so.
void CommandHandler::porta(const Options& options, const char* chave, std::string Config::*member,
                           const std::string& configurada, const std::function<void()>& depois) {
    Config& config = manager_.config();
    std::string porta;
    if (!texto(options, "porta", porta)) {
        print("Porta atual: " + config.get(member) + "\n");
        return;
    }
    if (!alterar({{chave, porta}})) return;
    if (depois) depois();
    print(configurada + porta + ".\n");
}

bool CommandHandler::cfgserial(const Options& options) {
    // The link reads the port when it starts.
    porta(options, "com.porta", &Config::com_porta_, "Porta serial configurada para ", [this] {
        manager_.ups_link().stop();
        manager_.ups_link().start();
    });
    return true;
}

namespace {

// "smtp.usar-ssl" by its number or its name.
std::string modo_ssl(const std::string& valor) {
    if (valor == "nenhuma") return "0";
    if (valor == "tls") return "1";
    if (valor == "starttls") return "2";
    return valor;
}

std::string nome_ssl(int valor) {
    switch (valor) {
    case 0: return "nenhuma (usar-ssl = 0)";
    case 1: return "TLS desde o inicio da conexao (usar-ssl = 1)";
    case 2: return "STARTTLS (usar-ssl = 2)";
    }
    return "usar-ssl = " + std::to_string(valor);
}

} // namespace

bool CommandHandler::cfgsmtp(const Options& options) {
    Config& config = manager_.config();
    std::vector<std::pair<std::string, std::string>> alteracoes;
    static const std::pair<const char*, const char*> textos[] = {
        {"servidor", "smtp.servidor"}, {"metodo-login", "smtp.metodo-login"}, {"login", "smtp.login"},
        {"senha", "smtp.senha"},       {"remetente", "smtp.remetente"},
    };
    std::string valor;
    for (const auto& [name, chave] : textos)
        if (texto(options, name, valor)) alteracoes.emplace_back(chave, valor);
    if (options.count("porta")) alteracoes.emplace_back("smtp.porta", std::to_string(options["porta"].as<int>()));
    if (texto(options, "usar-ssl", valor)) alteracoes.emplace_back("smtp.usar-ssl", modo_ssl(valor));
    if (!alteracoes.empty()) {
        if (alterar(alteracoes)) print("Configuracao SMTP alterada.\n");
        return true;
    }
    std::string text;
    {
        auto lock = config.lock();
        // The password is never shown, nor its length.
        text = "Configuracoes atuais:\n"
               "  servidor:        " + config.smtp_servidor_ + "\n"
               "  porta:           " + std::to_string(config.smtp_porta_) + "\n"
               "  criptografia:    " + nome_ssl(config.smtp_usar_ssl_) + "\n"
               "  metodo de login: " + config.smtp_metodo_login_ + "\n"
               "  login:           " + config.smtp_login_ + "\n"
               "  senha:           " + std::string(config.smtp_senha_.empty() ? "" : "********") + "\n"
               "  remetente:       " + config.smtp_remetente_ + "\n";
    }
    print(text);
    return true;
}

bool CommandHandler::cfggsm(const Options& options) {
    // The modem is not reopened here: an open modem keeps its port until it
    // fails or the server starts again.
    porta(options, "gsm.porta", &Config::gsm_porta_, "Porta do modem GSM configurada para ");
    return true;
}

bool CommandHandler::timeout(const Options& options) {
    Config& config = manager_.config();
    if (options.count("listar")) {
        // The client registry counts the mains failure in minutes and the
        // clients' wait in seconds.
        print("Falha de rede: " + std::to_string(config.get(&Config::timeout_falha_rede_)) + " min\n" +
              "Desligamento: " + std::to_string(config.get(&Config::timeout_desligamento_)) + " s\n");
        return true;
    }
    std::vector<std::pair<std::string, std::string>> alteracoes;
    for (const char* name : {"falha-rede", "desligamento"})
        if (options.count(name))
            alteracoes.emplace_back(std::string("timeout.") + name, std::to_string(options[name].as<int>()));
    if (alteracoes.empty()) return false;
    if (alterar(alteracoes)) print("Configuracao alterada.\n");
    return true;
}

}} // namespace QEL::Telnet
