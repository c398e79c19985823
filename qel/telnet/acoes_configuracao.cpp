// The console commands that show and change settings of the configuration
// file. Every change is saved at once.
#include "qel/telnet/command_handler.hpp"

#include <boost/program_options/variables_map.hpp>

#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"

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

// Shows the port kept in `member`, or sets it, saves, runs `depois` and
// says so.
void CommandHandler::porta(const Options& options, std::string Config::*member, const std::string& configurada,
                           const std::function<void()>& depois) {
    Config& config = manager_.config();
    std::string porta;
    if (!texto(options, "porta", porta)) {
        print("Porta atual: " + config.get(member) + "\n");
        return;
    }
    config.set(member, porta);
    config.save();
    if (depois) depois();
    print(configurada + porta + ".\n");
}

bool CommandHandler::cfgserial(const Options& options) {
    // The link reads the port when it starts.
    porta(options, &Config::com_porta_, "Porta serial configurada para ", [this] {
        manager_.ups_link().stop();
        manager_.ups_link().start();
    });
    return true;
}

bool CommandHandler::cfgsmtp(const Options& options) {
    Config& config = manager_.config();
    bool alterada = false;
    {
        auto lock = config.lock();
        static const std::pair<const char*, std::string Config::*> textos[] = {
            {"servidor", &Config::smtp_servidor_}, {"metodo-login", &Config::smtp_metodo_login_},
            {"login", &Config::smtp_login_},       {"senha", &Config::smtp_senha_},
            {"remetente", &Config::smtp_remetente_},
        };
        for (const auto& [name, member] : textos) alterada |= texto(options, name, config.*member);
        if (options.count("porta")) {
            config.smtp_porta_ = options["porta"].as<int>();
            alterada = true;
        }
    }
    if (alterada) {
        print("Configuraca SMTP alterada.\n");
    } else {
        std::string text;
        {
            auto lock = config.lock();
            // The password is never shown, nor its length.
            text = "Configuracoes atuais:\n"
                   "  servidor:        " + config.smtp_servidor_ + "\n"
                   "  porta:           " + std::to_string(config.smtp_porta_) + "\n"
                   "  metodo de login: " + config.smtp_metodo_login_ + "\n"
                   "  login:           " + config.smtp_login_ + "\n"
                   "  senha:           " + std::string(config.smtp_senha_.empty() ? "" : "********") + "\n"
                   "  remetente:       " + config.smtp_remetente_ + "\n";
        }
        print(text);
    }
    config.save();
    return true;
}

bool CommandHandler::cfggsm(const Options& options) {
    // The modem is not reopened here: an open modem keeps its port until it
    // fails or the server starts again.
    porta(options, &Config::gsm_porta_, "Porta do modem GSM configurada para ");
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
    int Config::*member;
    const char* name;
    if (options.count("falha-rede")) {
        member = &Config::timeout_falha_rede_;
        name = "falha-rede";
    } else if (options.count("desligamento")) {
        member = &Config::timeout_desligamento_;
        name = "desligamento";
    } else {
        return false;
    }
    const int valor = options[name].as<int>();
    if (valor < 0) {
        print("Tempo invalido: use um numero maior ou igual a zero.\n");
        return true;
    }
    config.set(member, valor);
    config.save();
    print("Configuracao alterada.\n");
    return true;
}

}} // namespace QEL::Telnet
