/*
 * Keeps the console's table of commands, each with its options description and the parser member
 * that runs it, and runs typed command lines against that table. init_options_map fills commands_
 * and usage_, and it must run before execute or every command is reported as invalid. A line is
 * cut into words by split_line and handed to execute. execute finds the command by its first word,
 * parses all the words with Boost.Program_options through ArgvIntf, and calls the stored member
 * through its pointer. Any command text the operator sees goes back through
 * CommandRunner::do_message.
 */
#include "qel/telnet/command_parser.hpp"

#include <boost/program_options.hpp>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace po = boost::program_options;

namespace QEL { namespace Telnet {

using UPS::Types::ComandoUPS;

ArgvIntf::ArgvIntf(const std::vector<std::string>& words) {
    // Each word is copied together with its terminating NUL. The raw pointer is taken before the
    // unique_ptr is moved into copies_, and moving does not change the heap address. So every
    // entry of pointers_ stays valid for as long as this object lives.
    for (const std::string& word : words) {
        auto copy = std::make_unique<char[]>(word.size() + 1);
        std::memcpy(copy.get(), word.c_str(), word.size() + 1);
        pointers_.push_back(copy.get());
        copies_.push_back(std::move(copy));
    }
}

namespace {

// Lists the event types with their numbers, starting at 1, so type 0 is never offered. For
// example, with a TIPO_EVENTO_COUNT of 3 it adds the lines for 1 and 2 only.
std::string evento_help() {
    std::string help = "evento a ser adicionado ou removido (separe varios eventos com espacos)\n";
    for (int tipo = 1; tipo < UPS::Types::TIPO_EVENTO_COUNT; ++tipo)
        help += "  " + std::to_string(tipo) + " - " +
                UPS::Types::tipo_evento_text(static_cast<UPS::Types::TipoEvento>(tipo)) + "\n";
    return help;
}

} // namespace

po::options_description& CommandParser::init_option(const std::string& name, const std::string& help,
                                                    OptionInfo::Operation operation) {
    // Each command gets its own description (caption plus 80-column line length), held by
    // shared_ptr so that OptionInfo stays copyable.
    OptionInfo info;
    info.help = help;
    info.description = std::make_shared<po::options_description>("Opcoes permitidas", 80);
    info.operation = operation;
    std::ostringstream line;
    // The name is left-aligned in 12 columns before the help text, so "ajuda" is followed by 7
    // spaces and the help texts line up in the usage listing.
    line << "  " << std::left << std::setw(12) << name << help << "\n";
    usage_ += line.str();
    // A repeated name replaces the table entry, but usage_ keeps both lines. The returned
    // reference stays valid because std::map nodes do not move and the shared_ptr in the entry
    // owns the description.
    return *commands_.insert_or_assign(name, std::move(info)).first->second.description;
}

void CommandParser::init_options_map() {
    // Clearing first lets a second call rebuild the table without appending the usage text twice.
    commands_.clear();
    usage_ = "Uso: <comando> [opcoes]\n"
             "Digite 'ajuda -t <comando>' para detalhes\n"
             "\n"
             "Comandos disponiveis:\n";

    // The chained add_options calls add to the description that init_option returned. Here "-t
    // <comando>" or "--topico <comando>" takes exactly one string.
    init_option("ajuda", "mostra a ajuda para o topico solicitado", &CommandParser::process_ajuda)
        .add_options()("topico,t", po::value<std::string>(), "mostra a ajuda do topico especificado");
    // A command declared without options accepts no option words: any "-x" makes parsing throw and
    // execute reply "Sintaxe invalida" with the empty description.
    init_option("dados", "mostra os dados armazenados do equipamento atual", &CommandParser::process_generic);
    init_option("eventos", "mostra os eventos armazenados do equipamento atual", &CommandParser::process_generic);
    init_option("estado", "mostra os dados do equipamento atualmente conectado", &CommandParser::process_generic);
    // Options declared without a value, such as "listar,l", are presence flags that the runner
    // tests with count().
    init_option("dest", "edita o cadastro de destinatarios de e-mail e SMS", &CommandParser::process_generic)
        .add_options()
        ("listar,l", "mostra destinatarios cadastrados")
        ("adicionar,a", po::value<std::string>(), "cadastro um destinatario")
        ("remover,r", po::value<std::string>(), "remove um destinatario")
        ("evento,e", po::value<std::vector<int>>()->multitoken(), evento_help().c_str());
    init_option("cfgserial", "altera configuracoes da porta serial", &CommandParser::process_generic)
        .add_options()("porta,p", po::value<std::string>(),
                       "especifica a porta da configuracao da serial (ex.: AUTO, COM1, /dev/ttyS0)");
    // These options have only long names, so they are typed as "--porta 25" or as an unambiguous
    // prefix of the name.
    init_option("cfgsmtp", "altera configuracoes do servidor SMTP", &CommandParser::process_generic)
        .add_options()
        ("servidor", po::value<std::string>(), "endereco do servidor SMTP")
        ("porta", po::value<int>(), "porta do servidor SMTP")
        ("usar-ssl", po::value<std::string>(),
         "criptografia: 0 ou 'nenhuma', 1 ou 'tls' (TLS desde o inicio da conexao), 2 ou 'starttls'")
        ("metodo-login", po::value<std::string>(), "metodo de login do servidor ('login', 'cram-md5' ou nenhum)")
        ("login", po::value<std::string>(), "usuario para autenticacao no servidor")
        ("senha", po::value<std::string>(), "senha do usuario do servidor SMTP")
        ("remetente", po::value<std::string>(), "endereco do remetente contido nas mensagens");
    init_option("cfggsm", "altera configuracoes do modem GSM", &CommandParser::process_generic)
        .add_options()("porta,p", po::value<std::string>(),
                       "especifica a porta serial do modem GSM (ex.: COM1, /dev/ttyS0)");
    init_option("cliente", "adiciona e edita configuracoes de computadores cliente", &CommandParser::process_generic)
        .add_options()
        ("listar,l", "mostra os clientes atuais")
        ("procurar,p", "pesquisa e mostra novos clientes existentes na rede")
        ("adicionar,a", po::value<std::string>(), "adiciona um novo computador cliente")
        ("remover,r", po::value<std::string>(), "remove um computador cliente")
        ("testar,t", po::value<std::string>(), "testa a conexao com um computador cliente")
        ("executar,e", po::value<std::string>(), "executa a acao cadastrada em um computador cliente")
        ("script,s", po::value<std::string>(),
         "define o script que sera associado ao computador cliente (valido apenas para a opcao 'adicionar')");
    init_option("usuario", "altera o cadastro de usuarios", &CommandParser::process_generic)
        .add_options()
        ("adicionar,a", po::value<std::string>(), "nome do usuario a ser adicionado")
        ("modificar,m", po::value<std::string>(), "nome do usuario a ser modificado")
        ("senha,s", po::value<std::string>(), "senha do usuario (obrigatorio para as opcoes --adicionar/--modificar)")
        ("remover,r", po::value<std::string>(), "nome do usuario a ser removido")
        ("listar,l", "lista os usuarios cadastrados");
    // This is the one command besides ajuda and sair that the parser decides itself;
    // process_comando turns the options into UPS commands.
    init_option("comando", "envia comandos ao no-break", &CommandParser::process_comando)
        .add_options()
        ("ativar-inversor", "ativa o modo inversor")
        ("desativar-inversor", "desativa o modo inversor")
        ("corrente", po::value<int>(), "altera a corrente do carregador (mA)")
        ("subtensao-120", po::value<int>(), "altera o valor da subtensao 120V (V)")
        ("sobretensao-120", po::value<int>(), "altera o valor da sobretensao 120V (V)")
        ("subtensao-220", po::value<int>(), "altera o valor da subtensao 220V (V)")
        ("sobretensao-220", po::value<int>(), "altera o valor da sobretensao 220V (V)")
        ("tensao-120", po::value<int>(), "altera o valor da tensao de saida 120V (V)")
        ("tensao-220", po::value<int>(), "altera o valor da tensao de saida 220V (V)");
    // The client registry counts "falha-rede" in minutes and "desligamento"
    // in seconds; the help says so.
    init_option("timeout", "configura os timeouts usados pelo servico", &CommandParser::process_generic)
        .add_options()
        ("listar,l", "mostra os valores atuais configurados")
        ("falha-rede", po::value<int>(),
         "define o tempo em falha de rede, em minutos, apos o qual o desligamento dos clientes e solicitado")
        ("desligamento", po::value<int>(),
         "define o tempo, em segundos, que as maquinas clientes esperarao para desligar (com uma mensagem ao "
         "usuario) apos receber a solicitacao do servidor");
    // log and sair take no options; sair is the only entry whose operation ends the session.
    init_option("log", "mostra o log da aplicacao", &CommandParser::process_generic);
    init_option("sair", "termina esta sessao", &CommandParser::process_sair);
}

// Only these four characters separate words, so a vertical tab or form feed stays inside a word.
bool CommandParser::is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Words are appended to what the vector already holds, and runs of blanks yield no empty words.
// For example, "dest  -e 1\t2\r\n" gives "dest", "-e", "1", "2".
void CommandParser::split_line(const std::string& line, std::vector<std::string>& words) {
    std::string word;
    for (char c : line) {
        if (!is_blank(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built in it.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
}

std::string CommandParser::desc_to_str(const po::options_description& description) {
    std::ostringstream text;
    text << description << "\n";
    return text.str();
}

// An empty line (no words) is ignored without a message.
void CommandParser::execute(CommandRunner& runner, const std::vector<std::string>& words) {
    if (words.empty()) return;
    const auto command = commands_.find(words.front());
    if (command == commands_.end()) {
        runner.do_message("Comando invalido.\n" + usage_);
        return;
    }
    const OptionInfo& info = command->second;
    po::variables_map options;
    try {
        const ArgvIntf argv(words);
        // The command's own word takes the argv[0] slot, which parse_command_line skips as the
        // program name, so only the words after it are parsed as options.
        po::store(po::parse_command_line(argv.argc(), argv.argv(), *info.description), options);
        po::notify(options);
    } catch (const po::error&) {
        runner.do_message("Sintaxe invalida.\n" + desc_to_str(*info.description));
        return;
    }
    // The operation runs on this parser. A false result means the options did not say what to do,
    // and the command's option list is shown.
    if (!(this->*info.operation)(runner, command->first, options))
        runner.do_message(desc_to_str(*info.description));
}

// This always returns true, so execute never adds the option list after its own reply.
bool CommandParser::process_ajuda(CommandRunner& runner, const std::string&, const po::variables_map& options) {
    if (!options.count("topico")) {
        runner.do_message(usage_);
        return true;
    }
    // The topic must be a full command name; "ajuda -t dest" prints the options of dest, and a
    // prefix such as "de" is not found.
    const auto topic = commands_.find(options["topico"].as<std::string>());
    if (topic == commands_.end())
        runner.do_message("Topico nao encontrado.\n" + usage_);
    else
        runner.do_message(desc_to_str(*topic->second.description));
    return true;
}

bool CommandParser::process_generic(CommandRunner& runner, const std::string& name, const po::variables_map& options) {
    // The command name tells the runner which table entry was typed, since every generic command
    // shares this member.
    return runner.process_command(name, options);
}

bool CommandParser::process_comando(CommandRunner& runner, const std::string&, const po::variables_map& options) {
    // The checks run in a fixed order and only the first option found is carried out. If both
    // inverter flags are given, only "ativar-inversor" is sent.
    if (options.count("ativar-inversor")) {
        runner.do_comando(ComandoUPS::ATIVAR_INVERSOR);
        return true;
    }
    if (options.count("desativar-inversor")) {
        runner.do_comando(ComandoUPS::DESATIVAR_INVERSOR);
        return true;
    }
    // In the operator's unit (milliamperes for the charger current): the
    // runner checks the range in it.
    static const std::pair<const char*, ComandoUPS> valores[] = {
        {"corrente", ComandoUPS::CORRENTE_CARREGADOR},
        {"subtensao-120", ComandoUPS::SUBTENSAO_120V},     {"sobretensao-120", ComandoUPS::SOBRETENSAO_120V},
        {"subtensao-220", ComandoUPS::SUBTENSAO_220V},     {"sobretensao-220", ComandoUPS::SOBRETENSAO_220V},
        {"tensao-120", ComandoUPS::TENSAO_SAIDA_120V},     {"tensao-220", ComandoUPS::TENSAO_SAIDA_220V},
    };
    // The value options are tried in table order, so "comando --tensao-220 230 --corrente 500"
    // sends only the charger current. With no recognised option it returns false and the options
    // are listed.
    for (const auto& [option, comando] : valores) {
        if (options.count(option)) {
            runner.do_comando(comando, options[option].as<int>());
            return true;
        }
    }
    return false;
}

// The loop in Handler::handle stops reading lines once the runner reports that it should quit.
bool CommandParser::process_sair(CommandRunner& runner, const std::string&, const po::variables_map&) {
    runner.do_sair();
    return true;
}

}} // namespace QEL::Telnet
