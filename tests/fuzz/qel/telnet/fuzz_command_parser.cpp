// The console's command lines (what readline returns) through the command
// table: split into words and parsed against each command's options.
// Unknown commands and bad options must come back as a message, never as an
// exception out of execute().
#include "fuzz/support/fuzz.hpp"

#include <boost/program_options.hpp>

#include "qel/telnet/command_parser.hpp"

using fuzz::Bytes;
using namespace QEL::Telnet;
namespace po = boost::program_options;

namespace {

// Records what one line produced; a new one is made for every line, so its counters hold that
// line's answers alone.
class Registro : public CommandRunner {
public:
    // An empty message is not counted, so a line answered only with empty text fails the check
    // after execute.
    void do_message(const std::string& text) override { mensagens += !text.empty(); }
    void do_comando(QEL::UPS::Types::ComandoUPS comando) override {
        // The console may issue only the inverter switches without an argument, and only commands
        // 4 to 10 with one.
        FUZZ_CHECK(comando == QEL::UPS::Types::ATIVAR_INVERSOR || comando == QEL::UPS::Types::DESATIVAR_INVERSOR);
        ++acoes;
    }
    void do_comando(QEL::UPS::Types::ComandoUPS comando, int) override {
        FUZZ_CHECK(comando >= QEL::UPS::Types::CORRENTE_CARREGADOR && comando <= QEL::UPS::Types::TENSAO_SAIDA_220V);
        ++acoes;
    }
    void do_sair() override { ++acoes; }
    bool process_command(const std::string& name, const po::variables_map& options) override {
        // The console's actions read the values as the table declares them;
        // reading any of them must work once parsing succeeded.
        for (const auto& [nome, valor] : options) {
            // Each value is cast only after its type is checked, since a cast to the wrong type
            // throws bad_any_cast; values of other types are left unread.
            const boost::any& v = valor.value();
            if (v.type() == typeid(std::string))
                tamanho += boost::any_cast<std::string>(v).size();
            else if (v.type() == typeid(int))
                tamanho += static_cast<std::size_t>(boost::any_cast<int>(v) & 1);
            else if (v.type() == typeid(std::vector<int>))
                tamanho += boost::any_cast<std::vector<int>>(v).size();
        }
        ++acoes;
        return !name.empty();
    }

    std::size_t mensagens = 0;
    std::size_t acoes = 0;
    std::size_t tamanho = 0;
};

CommandParser& tabela() {
    // Built once on first use, with init_options_map run before the table serves any line, and
    // shared by every later input.
    static CommandParser parser = [] {
        CommandParser p;
        p.init_options_map();
        return p;
    }();
    return parser;
}

void executar(const Bytes& entrada) {
    const std::string texto(entrada.begin(), entrada.end());
    std::size_t inicio = 0;
    // Using <= also processes the text after the last newline: "a\nb" gives "a" and "b", while
    // "a\n" ends with an empty line and an empty input is one empty line.
    while (inicio <= texto.size()) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        const std::string linha = texto.substr(inicio, fim - inicio);
        inicio = fim + 1;
        std::vector<std::string> palavras;
        // Words must come back non-empty and free of blanks, whatever separators the line held.
        CommandParser::split_line(linha, palavras);
        for (const auto& p : palavras) {
            FUZZ_CHECK(!p.empty());
            for (char c : p) FUZZ_CHECK(!CommandParser::is_blank(c));
        }
        Registro registro;
        tabela().execute(registro, palavras);
        // Every non-empty line gets an answer: a message or an action.
        FUZZ_CHECK(palavras.empty() || registro.mensagens + registro.acoes > 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_telnet_command_parser";
    alvo.iteracoes = 50000;
    alvo.tamanho_maximo = 600;
    alvo.corpus = {
        fuzz::b("ajuda -t comando\r\n"),
        fuzz::b("comando --corrente 1500\ncomando --tensao-120 115\ncomando --ativar-inversor\n"),
        fuzz::b("dest -a fulano@example.com -e 1 2 3 6\ndest --listar\n"),
        fuzz::b("cliente --adicionar 192.0.2.7 --script desligar.sh\ncliente -t 192.0.2.7\n"),
        fuzz::b("timeout --falha-rede 5 --desligamento 120\ncfgsmtp --porta 25 --servidor smtp.example.com\n"),
        fuzz::b("usuario -a joao -s segredo\nsair\nestado\nxyz --q\n"),
    };
    // 2147483648 and -2147483649 sit one past each end of a 32-bit int, for the integer options.
    alvo.dicionario = {fuzz::b("--"), fuzz::b("-"), fuzz::b(" "), fuzz::b("="), fuzz::b("\t"),
                       fuzz::b("comando"), fuzz::b("--corrente"), fuzz::b("-e"), fuzz::b("2147483648"),
                       fuzz::b("-2147483649"), fuzz::b("--evento"), fuzz::b("--topico"), fuzz::b("--sub"),
                       fuzz::b("\n")};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
