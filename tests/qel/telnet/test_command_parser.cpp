// The console's command table: splitting lines, parsing options, help
// texts, and which call each line makes.
#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/program_options/variables_map.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "qel/telnet/command_parser.hpp"
#include "qel/telnet/handler.hpp"

namespace {

using QEL::Telnet::CommandParser;
using V = std::vector<std::string>;

// Keeps every call the parser makes, as text.
class Gravador : public QEL::Telnet::CommandRunner {
public:
    bool resposta = true;  // what process_command answers
    // The calls in order, such as "cmd:4=1500" for a command with a value.
    V chamadas;

    void do_message(const std::string& text) override { chamadas.push_back("msg:" + text); }
    // The command appears as its number, so the parser tests check the numeric codes directly.
    void do_comando(QEL::UPS::Types::ComandoUPS comando) override {
        chamadas.push_back("cmd:" + std::to_string(comando));
    }
    void do_comando(QEL::UPS::Types::ComandoUPS comando, int valor) override {
        std::ostringstream texto;
        texto << "cmd:" << comando << "=" << valor;
        chamadas.push_back(texto.str());
    }
    void do_sair() override { chamadas.push_back("sair"); }
    bool process_command(const std::string& name, const boost::program_options::variables_map& options) override {
        std::string texto = "run:" + name;
        for (const auto& [key, value] : options) {
            texto += " " + key;
            const boost::any& v = value.value();
            // A flag holds an empty text.
            if (v.type() == typeid(std::string) && !boost::any_cast<std::string>(v).empty())
                texto += "=" + boost::any_cast<std::string>(v);
            if (v.type() == typeid(int)) texto += "=" + std::to_string(boost::any_cast<int>(v));
            if (v.type() == typeid(std::vector<int>))
                for (int i : boost::any_cast<std::vector<int>>(v)) texto += "," + std::to_string(i);
        }
        chamadas.push_back(texto);
        return resposta;
    }
};

class Parser : public ::testing::Test {
protected:
    // The command table must be filled before execute or usage is called.
    Parser() { parser_.init_options_map(); }

    // Splits the line as the console does and runs it against a fresh recorder, returning only
    // that line's calls.
    V executar(const std::string& line, bool resposta = true) {
        Gravador runner;
        runner.resposta = resposta;
        std::vector<std::string> words;
        CommandParser::split_line(line, words);
        parser_.execute(runner, words);
        return runner.chamadas;
    }
    // The option description of a command, as "ajuda -t" shows it.
    std::string descricao(const std::string& comando) {
        const V chamadas = executar("ajuda -t " + comando);
        // Help produces exactly one message; substr(4) drops "msg:". Any other call count gives an
        // empty text, which the error tests assert against.
        return chamadas.size() == 1 ? chamadas[0].substr(4) : std::string();
    }

    CommandParser parser_;
};

// Only space, tab, CR and LF separate words; vertical tab and form feed stay inside a word, and
// quotes do not group words.
TEST(SplitLine, BlanksSeparateWords) {
    struct Case {
        const char* legend;
        std::string line;
        V words;
    } cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t\r\n", {}},
        {"a line as read", "dados\r\n", {"dados"}},
        {"runs of blanks", "  dest\t-a  x@y \n-e 5\r\n", {"dest", "-a", "x@y", "-e", "5"}},
        {"no quoting", "usuario -a 'um nome'", {"usuario", "-a", "'um", "nome'"}},
        {"other characters are not blanks", "a\x0b" "b\x0c" "c", {"a\x0b" "b\x0c" "c"}},
    };
    for (const auto& c : cases) {
        V words;
        CommandParser::split_line(c.line, words);
        EXPECT_EQ(words, c.words) << c.legend;
    }
}

// Unlike split_line, strip also removes vertical tab and form feed at the ends, and it keeps inner
// blanks.
TEST(Strip, BlanksAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"admin\r\n", "admin"}, {" \t admin \x0b\x0c\r\n", "admin"}, {"a b\r\n", "a b"}, {"\r\n", ""}, {"", ""},
        {"x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(QEL::Telnet::Handler::strip(c.in), c.out) << c.in;
}

// Commands appear in table order, with names padded to one column.
TEST_F(Parser, UsageText) {
    EXPECT_EQ(parser_.usage(),
              "Uso: <comando> [opcoes]\n"
              "Digite 'ajuda -t <comando>' para detalhes\n"
              "\n"
              "Comandos disponiveis:\n"
              "  ajuda       mostra a ajuda para o topico solicitado\n"
              "  dados       mostra os dados armazenados do equipamento atual\n"
              "  eventos     mostra os eventos armazenados do equipamento atual\n"
              "  estado      mostra os dados do equipamento atualmente conectado\n"
              "  dest        edita o cadastro de destinatarios de e-mail e SMS\n"
              "  cfgserial   altera configuracoes da porta serial\n"
              "  cfgsmtp     altera configuracoes do servidor SMTP\n"
              "  cfggsm      altera configuracoes do modem GSM\n"
              "  cliente     adiciona e edita configuracoes de computadores cliente\n"
              "  usuario     altera o cadastro de usuarios\n"
              "  comando     envia comandos ao no-break\n"
              "  timeout     configura os timeouts usados pelo servico\n"
              "  log         mostra o log da aplicacao\n"
              "  sair        termina esta sessao\n");
}

// Each line and the exact calls it must produce. When several actions are given, the option that
// comes first in the table wins: "--ativar-inversor" gives cmd:2 even after "--corrente".
TEST_F(Parser, WhatEachLineCalls) {
    // Error replies include the full usage, so it is read once here.
    const std::string usage = parser_.usage();
    struct Case {
        const char* legend;
        std::string line;
        V calls;
    } cases[] = {
        {"empty line", "", {}},
        {"blank line", " \t \r\n", {}},
        {"unknown command", "estados", {"msg:Comando invalido.\n" + usage}},
        {"commands are case-sensitive", "AJUDA", {"msg:Comando invalido.\n" + usage}},
        {"help", "ajuda", {"msg:" + usage}},
        {"help on an unknown topic", "ajuda --topico=xyz", {"msg:Topico nao encontrado.\n" + usage}},
        {"sair", "sair", {"sair"}},
        {"a generic command", "dados", {"run:dados"}},
        {"extra words are ignored", "dados todos por favor", {"run:dados"}},
        {"a flag", "timeout -l", {"run:timeout listar"}},
        {"a value after =", "timeout --falha-rede=5", {"run:timeout falha-rede=5"}},
        {"a value as the next word", "timeout --desligamento 30", {"run:timeout desligamento=30"}},
        {"a short option with the value attached", "cfgserial -pAUTO", {"run:cfgserial porta=AUTO"}},
        {"an unambiguous prefix", "cfgserial --por /dev/ttyS1", {"run:cfgserial porta=/dev/ttyS1"}},
        {"a list of events", "dest -a x@y.com -e 5 6 13", {"run:dest adicionar=x@y.com evento,5,6,13"}},
        {"several options", "usuario -a joao -s segredo", {"run:usuario adicionar=joao senha=segredo"}},
        {"corrente in mA, as typed", "comando --corrente 1500", {"cmd:4=1500"}},
        {"the first option in table order decides", "comando --corrente 10 --ativar-inversor", {"cmd:2"}},
        {"desativar", "comando --desativar-inversor", {"cmd:3"}},
        {"a prefix of a flag", "comando --desativar", {"cmd:3"}},
        {"subtensao-120", "comando --subtensao-120 95", {"cmd:5=95"}},
        {"sobretensao-120", "comando --sobretensao-120 140", {"cmd:6=140"}},
        {"subtensao-220", "comando --subtensao-220 175", {"cmd:7=175"}},
        {"sobretensao-220", "comando --sobretensao-220 250", {"cmd:8=250"}},
        {"tensao-120", "comando --tensao-120 115", {"cmd:9=115"}},
        {"tensao-220", "comando --tensao-220 220", {"cmd:10=220"}},
    };
    // Each line gets a fresh recorder, so blank lines must yield no call at all.
    for (const auto& c : cases) EXPECT_EQ(executar(c.line), c.calls) << c.legend;
}

// Each faulty line must yield one message: the command's description, with "Sintaxe invalida."
// before it when option parsing failed.
TEST_F(Parser, ErrorsShowTheOptions) {
    struct Case {
        const char* legend;
        std::string line;
        std::string command;  // whose description follows
        bool syntax;          // "Sintaxe invalida.\n" first
    } cases[] = {
        {"no actionable option", "comando", "comando", false},
        {"an option without its value", "timeout --falha-rede", "timeout", true},
        {"a number that is not one", "cfgsmtp --porta abc", "cfgsmtp", true},
        {"a number too large", "timeout --desligamento 99999999999", "timeout", true},
        {"a value option twice", "cfgsmtp --porta 25 --porta 26", "cfgsmtp", true},
        {"a flag twice", "timeout -l -l", "timeout", true},
        {"an unknown option", "cliente -x", "cliente", true},
        {"an ambiguous prefix", "comando --sub 5", "comando", true},
        {"a value given to a flag", "cliente --listar=sim", "cliente", true},
        {"events that are not numbers", "dest -a x -e cinco", "dest", true},
    };
    for (const auto& c : cases) {
        // The expected text comes from the help itself, so it follows the table.
        const std::string description = descricao(c.command);
        ASSERT_FALSE(description.empty()) << c.command;
        EXPECT_EQ(executar(c.line), V{"msg:" + std::string(c.syntax ? "Sintaxe invalida.\n" : "") + description})
            << c.legend;
    }
    // A command the runner declines shows its description too.
    EXPECT_EQ(executar("usuario -a joao", false), (V{"run:usuario adicionar=joao", "msg:" + descricao("usuario")}));
}

TEST_F(Parser, HelpTopics) {
    const std::string dest = descricao("dest");
    EXPECT_EQ(dest.rfind("Opcoes permitidas:\n", 0), 0u) << dest;
    for (const char* option : {"-l [ --listar ]", "-a [ --adicionar ] arg", "-r [ --remover ] arg",
                               "-e [ --evento ] arg"})
        EXPECT_NE(dest.find(option), std::string::npos) << option << "\n" << dest;
    // The events, 1 to 13, each on its line.
    for (const char* linha : {"  1 - Falha de comunicacao\n", "  6 - Falha na rede\n", "  13 - Potencia excessiva\n"})
        EXPECT_NE(dest.find(linha), std::string::npos) << linha << "\n" << dest;
    // Neither 0 nor 14 appears: the event list runs 1 to 13.
    EXPECT_EQ(dest.find(" 0 - "), std::string::npos);
    EXPECT_EQ(dest.find(" 14 - "), std::string::npos);

    // Minutes for the mains failure, seconds for the clients' wait.
    const std::string timeout = descricao("timeout");
    EXPECT_NE(timeout.find("--falha-rede arg"), std::string::npos) << timeout;
    EXPECT_NE(timeout.find("define o tempo em falha de rede, em minutos,"), std::string::npos) << timeout;
    EXPECT_NE(timeout.find("define o tempo, em segundos, que as maquinas"), std::string::npos) << timeout;

    // Every command has a topic; those without options show the caption.
    for (const char* comando : {"ajuda", "dados", "eventos", "estado", "dest", "cfgserial", "cfgsmtp", "cfggsm",
                                "cliente", "usuario", "comando", "timeout", "log", "sair"})
        EXPECT_EQ(descricao(comando).rfind("Opcoes permitidas:\n", 0), 0u) << comando;
    // A command with no options shows only the caption and a blank line.
    EXPECT_EQ(descricao("log"), "Opcoes permitidas:\n\n");
    EXPECT_NE(descricao("ajuda").find("-t [ --topico ] arg"), std::string::npos);
}

} // namespace
