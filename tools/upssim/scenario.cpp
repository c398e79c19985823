/*
 * Parses the scenario language into Passo steps and prints its reference. parse_scenario splits
 * the text into lines counted from 1. parse_scenario_line strips the '#' comment, splits the rest
 * on whitespace and hands the words to interpreta. interpreta picks the command by its first word,
 * checks the argument count and converts each argument through helpers that throw ScenarioError
 * with the line number. scenario_help formats one row per command and takes the reading rows from
 * the same grandezas() table the parser searches.
 */
#include "tools/upssim/scenario.hpp"

#include "tools/upssim/number.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace QEL {
namespace UPSSim {

namespace {

// One day is the longest duration any command accepts.
constexpr double MAX_SEGUNDOS = 86400;

// A line split into words; palavras[0] is the command.
struct Linha {
    int numero;
    std::vector<std::string> palavras;
};

[[noreturn]] void falha(const Linha& l, const std::string& mensagem) { throw ScenarioError(l.numero, mensagem); }

// n counts only the arguments, so with the command word the line must have n + 1 words.
void exige_argumentos(const Linha& l, std::size_t n, const char* sintaxe)
{
    if (l.palavras.size() != n + 1)
        falha(l, std::string("usage: ") + sintaxe);
}

// parse_number refuses partial, non-finite and locale-dependent text. The inclusive range is
// checked next, so 'carga 300' fails against 0 to 255.
double numero(const Linha& l, std::size_t i, double minimo, double maximo)
{
    double v;
    if (!parse_number(l.palavras[i], v))
        falha(l, "not a number: '" + l.palavras[i] + "'");
    if (v < minimo || v > maximo) {
        std::ostringstream s;
        s << "out of range " << minimo << " to " << maximo << ": '" << l.palavras[i] << "'";
        falha(l, s.str());
    }
    return v;
}

// Durations run from 0 to 86400 s. zero_ok lets 'wait 0' through, while drifts, silences and
// vanishings need a time above zero.
double duracao(const Linha& l, std::size_t i, bool zero_ok)
{
    const double v = numero(l, i, 0, MAX_SEGUNDOS);
    if (!zero_ok && v <= 0)
        falha(l, "expected a duration above 0: '" + l.palavras[i] + "'");
    return v;
}

// Only the two exact, case-sensitive words are accepted; any other word throws instead of
// returning.
bool escolha(const Linha& l, std::size_t i, const char* sim, const char* nao)
{
    if (l.palavras[i] == sim)
        return true;
    if (l.palavras[i] == nao)
        return false;
    falha(l, std::string("expected ") + sim + " or " + nao + ", got '" + l.palavras[i] + "'");
}

// The word is compared as text, so '10.0' and '010' are refused even though they would parse as
// 10.
int geracao(const Linha& l, std::size_t i)
{
    if (l.palavras[i] == "10")
        return 10;
    if (l.palavras[i] == "20")
        return 20;
    falha(l, "expected 10 or 20, got '" + l.palavras[i] + "'");
}

const InfoGrandeza& grandeza(const Linha& l, std::size_t i)
{
    const InfoGrandeza* g = find_grandeza(l.palavras[i]);
    if (!g)
        falha(l, "unknown reading: '" + l.palavras[i] + "'");
    return *g;
}

Passo interpreta(const Linha& l)
{
    Passo p;
    p.linha = l.numero;
    const std::string& cmd = l.palavras[0];
    if (cmd == "wait" || cmd == "esperar") {
        exige_argumentos(l, 1, "wait SECONDS");
        p.acao = Acao::Esperar;
        p.valor = duracao(l, 1, true);
    } else if (cmd == "aguardar-identificacao") {
        exige_argumentos(l, 0, "aguardar-identificacao");
        p.acao = Acao::AguardarIdentificacao;
    } else if (cmd == "rede") {
        exige_argumentos(l, 1, "rede falha|ok");
        p.acao = Acao::Rede;
        p.ativo = escolha(l, 1, "falha", "ok");
    } else if (cmd == "bateria") {
        exige_argumentos(l, 1, "bateria baixa|ok");
        p.acao = Acao::Bateria;
        p.ativo = escolha(l, 1, "baixa", "ok");
    } else if (cmd == "sobrecarga" || cmd == "bypass" || cmd == "carregador" || cmd == "inversor" ||
               cmd == "ignorar-comandos" || cmd == "alternar-pedidos" || cmd == "alternar-dados") {
        // The usage message is built for each command, so an error names the word that was typed.
        exige_argumentos(l, 1, (cmd + " on|off").c_str());
        p.acao = cmd == "sobrecarga"         ? Acao::Sobrecarga
                 : cmd == "bypass"           ? Acao::Bypass
                 : cmd == "carregador"       ? Acao::Carregador
                 : cmd == "inversor"         ? Acao::Inversor
                 : cmd == "alternar-pedidos" ? Acao::AlternarPedidos
                 : cmd == "alternar-dados"   ? Acao::AlternarDados
                                             : Acao::IgnorarComandos;
        p.ativo = escolha(l, 1, "on", "off");
    } else if (cmd == "queda-abrupta" && l.palavras.size() == 2) {
        p.acao = Acao::QuedaAbruptaModo;
        p.ativo = escolha(l, 1, "on", "off");
    } else if (cmd == "quadro-aleatorio") {
        exige_argumentos(l, 3, "quadro-aleatorio dados|resposta 10|20 COUNT");
        p.acao = Acao::QuadroAleatorio;
        // campo keeps the chosen word, so it holds either 'dados' or 'resposta'.
        p.campo = escolha(l, 1, "dados", "resposta") ? "dados" : "resposta";
        p.geracao = geracao(l, 2);
        // The count runs from 1 to 50 and must be whole: '2.5' passes numero() but fails the floor
        // test.
        p.valor = numero(l, 3, 1, 50);
        if (p.valor != std::floor(p.valor))
            falha(l, "expected a whole number: '" + l.palavras[3] + "'");
    } else if (cmd == "queda-abrupta" || cmd == "quadro-danificado" || cmd == "resposta" || cmd == "dados" ||
               cmd == "sair") {
        exige_argumentos(l, 0, cmd.c_str());
        p.acao = cmd == "queda-abrupta"       ? Acao::QuedaAbrupta
                 : cmd == "quadro-danificado" ? Acao::QuadroDanificado
                 : cmd == "resposta"          ? Acao::Resposta
                 : cmd == "dados"             ? Acao::Dados
                                              : Acao::Sair;
    } else if (const InfoGrandeza* g = find_grandeza(cmd)) {
        // Every reading name in the grandezas table is a command of its own. 'auto' is accepted
        // only where aceita_auto is set; elsewhere it fails as not a number.
        exige_argumentos(l, 1, (cmd + (g->aceita_auto ? " VALUE|auto" : " VALUE")).c_str());
        p.acao = Acao::DefinirGrandeza;
        p.grandeza = g->grandeza;
        // 'auto' clears any fixed value, and valor stays 0.
        if (g->aceita_auto && l.palavras[1] == "auto")
            p.automatico = true;
        else
            p.valor = numero(l, 1, g->minimo, g->maximo);
    } else if (cmd == "deriva") {
        exige_argumentos(l, 4, "deriva READING FROM TO SECONDS");
        // The reading name is checked first, then both endpoints against that reading's own range.
        // 'deriva tensao-bateria 13 30 10' therefore fails because 30 is above 25.5.
        const InfoGrandeza& g = grandeza(l, 1);
        p.acao = Acao::Deriva;
        p.grandeza = g.grandeza;
        p.valor = numero(l, 2, g.minimo, g.maximo);
        p.ate = numero(l, 3, g.minimo, g.maximo);
        p.segundos = duracao(l, 4, false);
    } else if (cmd == "silencio") {
        exige_argumentos(l, 1, "silencio SECONDS|on|off");
        // 'on' and 'off' select the mode form; any other word must be a duration above zero.
        if (l.palavras[1] == "on" || l.palavras[1] == "off") {
            p.acao = Acao::SilencioModo;
            p.ativo = l.palavras[1] == "on";
        } else {
            p.acao = Acao::Silencio;
            p.valor = duracao(l, 1, false);
        }
    } else if (cmd == "desaparecer") {
        exige_argumentos(l, 1, "desaparecer SECONDS");
        p.acao = Acao::Desaparecer;
        p.valor = duracao(l, 1, false);
    } else if (cmd == "lixo") {
        exige_argumentos(l, 1, "lixo COUNT");
        p.acao = Acao::Lixo;
        // Up to 4096 random bytes, and as with quadro-aleatorio a fraction is refused.
        p.valor = numero(l, 1, 1, 4096);
        if (p.valor != std::floor(p.valor))
            falha(l, "expected a whole number: '" + l.palavras[1] + "'");
    } else if (cmd == "config") {
        exige_argumentos(l, 2, "config FIELD VALUE");
        const CampoConfig* campo = find_campo_config(l.palavras[1]);
        if (!campo)
            falha(l, "unknown configuration field: '" + l.palavras[1] + "'");
        p.acao = Acao::Config;
        // campo is taken from the table entry, so it is stored in the table's spelling.
        p.campo = campo->nome;
        // parse_valor_config reports a bad value with std::invalid_argument. It is rethrown as
        // ScenarioError so that the message carries the line number.
        try {
            p.valor = parse_valor_config(*campo, l.palavras[2]);
        } catch (const std::invalid_argument& e) {
            falha(l, e.what());
        }
    } else if (cmd == "geracao") {
        exige_argumentos(l, 1, "geracao 10|20");
        p.acao = Acao::Geracao;
        // geracao() returns only 10 or 20, stored in valor as a double.
        p.valor = geracao(l, 1);
    } else if (cmd == "periodo") {
        exige_argumentos(l, 1, "periodo SECONDS");
        p.acao = Acao::Periodo;
        // The period runs from 0.01 to 3600 seconds, so zero and negative periods are refused.
        p.valor = numero(l, 1, 0.01, 3600);
    } else {
        falha(l, "unknown command: '" + cmd + "'");
    }
    return p;
}

} // namespace

// The message gets a 'line N: ' prefix, and the number is also kept apart for callers.
ScenarioError::ScenarioError(int linha, const std::string& mensagem)
    : std::runtime_error("line " + std::to_string(linha) + ": " + mensagem), linha_(linha)
{
}

std::optional<Passo> parse_scenario_line(const std::string& line, int numero)
{
    // Everything after the first '#' is dropped, so no command word can contain a '#'.
    std::string texto = line.substr(0, line.find('#'));
    Linha l{numero, {}};
    std::istringstream in(texto);
    std::string palavra;
    while (in >> palavra)
        l.palavras.push_back(palavra);
    // Blank and comment-only lines give no step and never reach interpreta, so palavras[0] always
    // exists there.
    if (l.palavras.empty())
        return std::nullopt;
    Passo p = interpreta(l);
    // The line had at least one word, so inicio and fim are both found. The stored text is the
    // command trimmed of spaces, tabs and carriage returns: '  wait 2  # x' becomes 'wait 2'.
    const auto inicio = texto.find_first_not_of(" \t\r");
    const auto fim = texto.find_last_not_of(" \t\r");
    p.texto = texto.substr(inicio, fim - inicio + 1);
    return p;
}

std::vector<Passo> parse_scenario(const std::string& text)
{
    std::vector<Passo> passos;
    std::istringstream in(text);
    std::string line;
    // Every line is counted, blank and comment lines included, so error numbers match the file.
    int numero = 0;
    while (std::getline(in, line)) {
        ++numero;
        // The first bad line throws out of the loop, so no partial list is ever returned.
        if (auto p = parse_scenario_line(line, numero))
            passos.push_back(std::move(*p));
    }
    return passos;
}

namespace {

// One command of the reference: syntax in a column, then the description,
// wrapped to fit 80 columns.
void row(std::ostringstream& s, const std::string& sintaxe, const std::string& descricao)
{
    // The syntax occupies the columns before column 34, and the description words are packed up to
    // column 80.
    constexpr std::size_t COLUMN = 34;
    constexpr std::size_t WIDTH = 80;
    std::string line = "  " + sintaxe;
    // A syntax that leaves no space before column 34 gets a line of its own, and the description
    // starts on the next line at the column. '  deriva READING FROM TO SECONDS' is 32 characters
    // and fits; the quadro-aleatorio syntax, at 45, does not.
    if (line.size() + 1 > COLUMN) {
        s << line << "\n";
        line.clear();
    }
    line.resize(COLUMN, ' ');
    std::istringstream words(descricao);
    std::string word;
    bool first = true;
    while (words >> word) {
        // A word that would pass column 80 starts a new line indented to the column. The first
        // word on a line is always placed, even if it alone runs past 80.
        if (!first && line.size() + 1 + word.size() > WIDTH) {
            s << line << "\n";
            line.assign(COLUMN, ' ');
            first = true;
        }
        if (!first)
            line += ' ';
        line += word;
        first = false;
    }
    s << line << "\n";
}

} // namespace

std::string scenario_help()
{
    std::ostringstream s;
    row(s, "wait SECONDS", "pause the steps of this source (script or standard input); also: esperar");
    row(s, "aguardar-identificacao",
        "pause the steps of this source until two identification requests have been answered on the current "
        "line: a server believes a device that says the same twice");
    row(s, "rede falha|ok", "mains failure: inverter mode on, input 0 V, charger off");
    row(s, "bateria baixa|ok", "low-battery flag");
    row(s, "sobrecarga on|off", "overload: generation-10 flag, and the load reads at least 110 %");
    row(s, "bypass on|off", "bypass flag (generation 20)");
    row(s, "carregador on|off", "charger-active flag (generation 20)");
    row(s, "inversor on|off", "inverter mode, as the inverter commands set it");
    row(s, "queda-abrupta", "the next data packet reports an abrupt mains drop");
    row(s, "queda-abrupta on|off", "every data packet reports an abrupt mains drop, until off");
    // These rows come from the table the parser searches, so the help lists every reading it
    // accepts.
    for (const InfoGrandeza& g : grandezas())
        row(s, std::string(g.nome) + (g.aceita_auto ? " V|auto" : " V"), g.ajuda);
    row(s, "deriva READING FROM TO SECONDS", "drift one of the readings above linearly; setting it again stops the drift");
    row(s, "silencio SECONDS",
        "for a while, send no data packet and neither answer nor obey the line (lixo, quadro-danificado, "
        "resposta and dados still go out)");
    row(s, "silencio on|off", "... or until told otherwise");
    row(s, "desaparecer SECONDS",
        "close the pty (the device vanishes), open a new one after SECONDS and point --link at it");
    row(s, "lixo COUNT", "send COUNT random bytes (1 to 4096)");
    row(s, "quadro-danificado", "send a data frame with a wrong checksum");
    row(s, "quadro-aleatorio dados|resposta 10|20 COUNT",
        "send COUNT frames (1 to 50) with a valid checksum, the type letter and length of a data or response "
        "packet of that generation, and random bytes otherwise: line noise a checksum does not catch");
    row(s, "config FIELD VALUE", "change a device field (the options of that name); the next response reports it");
    row(s, "geracao 10|20", "speak the other protocol generation");
    row(s, "periodo SECONDS", "period of the data packets");
    row(s, "ignorar-comandos on|off", "refuse inverter and value commands (identification is still answered)");
    row(s, "alternar-pedidos on|off",
        "a flaky UPS: of the requests read from the line (identification and commands), answer and obey only "
        "every other one, the first after 'on' ignored");
    row(s, "alternar-dados on|off", "send only every other data packet, the first after 'on' left out");
    row(s, "resposta", "send a response packet now, unasked");
    row(s, "dados", "send a data packet now");
    row(s, "sair", "stop the simulator");
    return s.str();
}

} // namespace UPSSim
} // namespace QEL
