#ifndef QEL_TOOLS_UPSSIM_SCENARIO_HPP
#define QEL_TOOLS_UPSSIM_SCENARIO_HPP

// The scenario language: one command per line, '#' starts a comment. Parsing
// is a pure function from text to steps, so scripts are checked before the
// simulator opens anything.

#include "tools/upssim/ups_model.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace QEL {
namespace UPSSim {

enum class Acao {
    Esperar,          // wait S
    AguardarIdentificacao, // aguardar-identificacao
    Rede,             // rede falha|ok
    Bateria,          // bateria baixa|ok
    Sobrecarga,       // sobrecarga on|off
    Bypass,           // bypass on|off
    Carregador,       // carregador on|off
    Inversor,         // inversor on|off
    QuedaAbrupta,     // queda-abrupta
    QuedaAbruptaModo, // queda-abrupta on|off
    DefinirGrandeza,  // <grandeza> V|auto
    Deriva,           // deriva <grandeza> DE PARA S
    Silencio,         // silencio S
    SilencioModo,     // silencio on|off
    Desaparecer,      // desaparecer S
    Lixo,             // lixo N
    QuadroDanificado, // quadro-danificado
    QuadroAleatorio,  // quadro-aleatorio dados|resposta 10|20 N
    Config,           // config <campo> <valor>
    Geracao,          // geracao 10|20
    Periodo,          // periodo S
    IgnorarComandos,  // ignorar-comandos on|off
    AlternarPedidos,  // alternar-pedidos on|off
    AlternarDados,    // alternar-dados on|off
    Resposta,         // resposta
    Dados,            // dados
    Sair,             // sair
};

struct Passo {
    Acao acao = Acao::Sair;
    int linha = 0;
    bool ativo = false;      // on, falha, baixa
    bool automatico = false; // <grandeza> auto
    double valor = 0;        // seconds, volts, count, field value, generation
    double ate = 0;          // deriva: final value
    double segundos = 0;     // deriva: duration
    Grandeza grandeza = Grandeza::TensaoEntrada;
    std::string campo;       // config; quadro-aleatorio: dados or resposta
    int geracao = 0;         // quadro-aleatorio
    std::string texto;       // the line without comment, for messages
};

class ScenarioError : public std::runtime_error {
public:
    ScenarioError(int linha, const std::string& mensagem);
    int linha() const { return linha_; }

private:
    int linha_;
};

// One line; nothing for blank and comment lines. Throws ScenarioError.
std::optional<Passo> parse_scenario_line(const std::string& line, int numero);

// A whole script; the first bad line throws ScenarioError naming it.
std::vector<Passo> parse_scenario(const std::string& text);

// The language reference printed by --help, one command per line.
std::string scenario_help();

} // namespace UPSSim
} // namespace QEL

#endif
