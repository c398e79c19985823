/*
 * Tests the scenario script parser. It checks how parse_scenario_line turns one text line into a
 * Passo, the exact error text ScenarioError carries for bad lines, and how parse_scenario keeps
 * order and line numbers across a script. It also checks that scenario_help lists every command
 * and that the parser knows each one. one() parses with line number 7, so each step and each error
 * can be checked to carry the number it was given. Blank and comment lines give no step, so
 * parse_scenario_line returns an optional.
 */
#include "tools/upssim/scenario.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace QEL::UPSSim;

namespace {

// Throws instead of dereferencing an empty optional, so a line that gives no step fails that test
// case.
Passo one(const std::string& line)
{
    auto p = parse_scenario_line(line, 7);
    if (!p)
        throw std::logic_error("no step for: " + line);
    EXPECT_EQ(p->linha, 7);
    return *p;
}

} // namespace

TEST(ScenarioParser, ConditionsAndSwitches)
{
    struct Case {
        const char* linha;
        Acao acao;
        bool ativo;
    };
    // Each condition has its own words for its two states: falha/ok, baixa/ok, or on/off. Extra
    // spaces, tabs, a trailing carriage return and a "#" comment after the command are all
    // ignored.
    const Case cases[] = {
        {"rede falha", Acao::Rede, true},
        {"rede ok", Acao::Rede, false},
        {"bateria baixa", Acao::Bateria, true},
        {"bateria ok", Acao::Bateria, false},
        {"sobrecarga on", Acao::Sobrecarga, true},
        {"sobrecarga off", Acao::Sobrecarga, false},
        {"bypass on", Acao::Bypass, true},
        {"bypass off", Acao::Bypass, false},
        {"carregador off", Acao::Carregador, false},
        {"inversor on", Acao::Inversor, true},
        {"silencio on", Acao::SilencioModo, true},
        {"silencio off", Acao::SilencioModo, false},
        {"ignorar-comandos on", Acao::IgnorarComandos, true},
        {"ignorar-comandos off", Acao::IgnorarComandos, false},
        {"alternar-pedidos on", Acao::AlternarPedidos, true},
        {"alternar-pedidos off", Acao::AlternarPedidos, false},
        {"alternar-dados on", Acao::AlternarDados, true},
        {"alternar-dados off", Acao::AlternarDados, false},
        {"queda-abrupta on", Acao::QuedaAbruptaModo, true},
        {"queda-abrupta off", Acao::QuedaAbruptaModo, false},
        {"  rede   falha  # comment after the command", Acao::Rede, true},
        {"\trede\tok\r", Acao::Rede, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        const Passo p = one(c.linha);
        EXPECT_EQ(p.acao, c.acao);
        EXPECT_EQ(p.ativo, c.ativo);
    }
}

TEST(ScenarioParser, CommandsWithNumbers)
{
    struct Case {
        const char* linha;
        Acao acao;
        double valor;
    };
    // Commands with no number leave valor at 0, and "wait" and "esperar" give the same action.
    // With a number, "silencio" is Silencio; with on/off it is SilencioModo. Likewise bare
    // "queda-abrupta" is QuedaAbrupta while its on/off form is QuedaAbruptaModo.
    const Case cases[] = {
        {"wait 2.5", Acao::Esperar, 2.5},
        {"esperar 0", Acao::Esperar, 0},
        {"aguardar-identificacao", Acao::AguardarIdentificacao, 0},
        {"silencio 4", Acao::Silencio, 4},
        {"desaparecer 3", Acao::Desaparecer, 3},
        {"lixo 20", Acao::Lixo, 20},
        {"geracao 10", Acao::Geracao, 10},
        {"geracao 20", Acao::Geracao, 20},
        {"periodo 0.5", Acao::Periodo, 0.5},
        {"queda-abrupta", Acao::QuedaAbrupta, 0},
        {"quadro-danificado", Acao::QuadroDanificado, 0},
        {"resposta", Acao::Resposta, 0},
        {"dados", Acao::Dados, 0},
        {"sair", Acao::Sair, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        const Passo p = one(c.linha);
        EXPECT_EQ(p.acao, c.acao);
        EXPECT_DOUBLE_EQ(p.valor, c.valor);
    }
}

TEST(ScenarioParser, Readings)
{
    struct Case {
        const char* linha;
        Grandeza grandeza;
        double valor;
        bool automatico;
    };
    // "auto" sets automatico and leaves valor at 0.
    const Case cases[] = {
        {"tensao-entrada 221.5", Grandeza::TensaoEntrada, 221.5, false},
        {"tensao-entrada auto", Grandeza::TensaoEntrada, 0, true},
        {"tensao-saida 115", Grandeza::TensaoSaida, 115, false},
        {"carga 45", Grandeza::Carga, 45, false},
        {"temperatura 41", Grandeza::Temperatura, 41, false},
        {"tensao-bateria 12.1", Grandeza::TensaoBateria, 12.1, false},
        {"corrente-carregador 0.75", Grandeza::CorrenteCarregador, 0.75, false},
        {"tensao-entrada-minima 190", Grandeza::TensaoEntradaMinima, 190, false},
        {"tensao-entrada-maxima auto", Grandeza::TensaoEntradaMaxima, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        const Passo p = one(c.linha);
        EXPECT_EQ(p.acao, Acao::DefinirGrandeza);
        EXPECT_EQ(p.grandeza, c.grandeza);
        EXPECT_DOUBLE_EQ(p.valor, c.valor);
        EXPECT_EQ(p.automatico, c.automatico);
    }
}

TEST(ScenarioParser, DriftAndConfig)
{
    // deriva puts the start value in valor, the end value in ate and the duration in segundos.
    const Passo d = one("deriva tensao-entrada 210 230 10");
    EXPECT_EQ(d.acao, Acao::Deriva);
    EXPECT_EQ(d.grandeza, Grandeza::TensaoEntrada);
    EXPECT_DOUBLE_EQ(d.valor, 210);
    EXPECT_DOUBLE_EQ(d.ate, 230);
    EXPECT_DOUBLE_EQ(d.segundos, 10);

    struct Case {
        const char* linha;
        const char* campo;
        double valor;
    };
    // For config, the field name goes to campo unchanged and on/off become 1 and 0.
    const Case cases[] = {
        {"config subtensao-120v 95", "subtensao-120v", 95},
        {"config corrente-carregador 1.5", "corrente-carregador", 1.5},
        {"config mede-temperatura off", "mede-temperatura", 0},
        {"config mede-tensao-saida on", "mede-tensao-saida", 1},
        {"config tensao-entrada-nominal 120", "tensao-entrada-nominal", 120},
        {"config tipo-bateria 1", "tipo-bateria", 1},
        {"config geracao 10", "geracao", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        const Passo p = one(c.linha);
        EXPECT_EQ(p.acao, Acao::Config);
        EXPECT_EQ(p.campo, c.campo);
        EXPECT_DOUBLE_EQ(p.valor, c.valor);
    }
}

TEST(ScenarioParser, RandomFrames)
{
    struct Case {
        const char* linha;
        const char* tipo;
        int geracao;
        double quantos;
    };
    // The packet kind goes to campo, the generation to geracao and the count to valor.
    const Case cases[] = {
        {"quadro-aleatorio dados 20 5", "dados", 20, 5},
        {"quadro-aleatorio resposta 10 1", "resposta", 10, 1},
        {"quadro-aleatorio dados 10 50", "dados", 10, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        const Passo p = one(c.linha);
        EXPECT_EQ(p.acao, Acao::QuadroAleatorio);
        EXPECT_EQ(p.campo, c.tipo);
        EXPECT_EQ(p.geracao, c.geracao);
        EXPECT_EQ(p.valor, c.quantos);
    }
}

TEST(ScenarioParser, BlankAndCommentLinesGiveNoStep)
{
    // A lone "\r" counts as blank, so a line ending in a carriage return gives no extra step.
    for (const char* line : {"", "   ", "# only a comment", "   # indented comment", "\r"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_scenario_line(line, 1).has_value());
    }
}

TEST(ScenarioParser, ErrorsNameTheLineAndTheProblem)
{
    struct Case {
        const char* linha;
        const char* mensagem;
    };
    // Every message starts with the given line number, and config messages also name the field.
    // Ranges differ: wait accepts 0, while silencio and deriva need a duration above 0. "nan"
    // fails as not a number before any range check. "auto" is accepted only for the readings shown
    // in Readings, not for carga.
    const Case cases[] = {
        {"voar", "line 7: unknown command: 'voar'"},
        {"rede", "line 7: usage: rede falha|ok"},
        {"rede caiu", "line 7: expected falha or ok, got 'caiu'"},
        {"bateria baixa agora", "line 7: usage: bateria baixa|ok"},
        {"sobrecarga sim", "line 7: expected on or off, got 'sim'"},
        {"wait", "line 7: usage: wait SECONDS"},
        {"wait abc", "line 7: not a number: 'abc'"},
        {"wait 2,5", "line 7: not a number: '2,5'"},
        {"wait -1", "line 7: out of range 0 to 86400: '-1'"},
        {"wait nan", "line 7: not a number: 'nan'"},
        {"silencio 0", "line 7: expected a duration above 0: '0'"},
        {"desaparecer", "line 7: usage: desaparecer SECONDS"},
        {"lixo 0", "line 7: out of range 1 to 4096: '0'"},
        {"lixo 2.5", "line 7: expected a whole number: '2.5'"},
        {"geracao 15", "line 7: expected 10 or 20, got '15'"},
        {"queda-abrupta talvez", "line 7: expected on or off, got 'talvez'"},
        {"quadro-aleatorio dados 20", "line 7: usage: quadro-aleatorio dados|resposta 10|20 COUNT"},
        {"quadro-aleatorio lixo 20 3", "line 7: expected dados or resposta, got 'lixo'"},
        {"quadro-aleatorio dados 30 3", "line 7: expected 10 or 20, got '30'"},
        {"quadro-aleatorio resposta 10 51", "line 7: out of range 1 to 50: '51'"},
        {"quadro-aleatorio resposta 10 1.5", "line 7: expected a whole number: '1.5'"},
        {"periodo 0", "line 7: out of range 0.01 to 3600: '0'"},
        {"carga 300", "line 7: out of range 0 to 255: '300'"},
        {"carga auto", "line 7: not a number: 'auto'"},
        {"tensao-bateria 30", "line 7: out of range 0 to 25.5: '30'"},
        {"deriva tensao-entrada 210 230", "line 7: usage: deriva READING FROM TO SECONDS"},
        {"deriva umidade 1 2 3", "line 7: unknown reading: 'umidade'"},
        {"deriva carga 10 20 0", "line 7: expected a duration above 0: '0'"},
        {"config cor 1", "line 7: unknown configuration field: 'cor'"},
        {"config subtensao-120v 300", "line 7: subtensao-120v: out of range 0 to 255: '300'"},
        {"config subtensao-120v 95.5", "line 7: subtensao-120v: expected a whole number, got '95.5'"},
        {"config tensao-saida-nominal 127", "line 7: tensao-saida-nominal: expected 120 or 220, got '127'"},
        {"config mede-temperatura talvez", "line 7: mede-temperatura: expected on or off, got 'talvez'"},
        {"config corrente-carregador 8", "line 7: corrente-carregador: out of range 0 to 7.65: '8'"},
        {"sair agora", "line 7: usage: sair"},
        {"aguardar-identificacao 3", "line 7: usage: aguardar-identificacao"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linha);
        // The parser reports a bad line only by throwing ScenarioError; returning means the line
        // was accepted.
        try {
            parse_scenario_line(c.linha, 7);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.linha(), 7);
            EXPECT_STREQ(e.what(), c.mensagem);
        }
    }
}

TEST(ScenarioParser, ScriptKeepsOrderAndLineNumbers)
{
    const std::string script = "# mains failure while half loaded\n"
                               "carga 50\n"
                               "\n"
                               "wait 2.5\n"
                               "rede falha   # the UPS goes to battery\n"
                               "deriva tensao-bateria 13.6 11.0 20\n"
                               "sair";
    // Blank and comment lines give no step but are still counted, so each step keeps its line
    // number in the script.
    const auto passos = parse_scenario(script);
    ASSERT_EQ(passos.size(), 5u);
    EXPECT_EQ(passos[0].acao, Acao::DefinirGrandeza);
    EXPECT_EQ(passos[0].linha, 2);
    EXPECT_EQ(passos[1].acao, Acao::Esperar);
    EXPECT_EQ(passos[1].linha, 4);
    EXPECT_EQ(passos[2].acao, Acao::Rede);
    EXPECT_EQ(passos[2].linha, 5);
    // texto keeps the command with its trailing comment and spaces removed.
    EXPECT_EQ(passos[2].texto, "rede falha");
    EXPECT_EQ(passos[3].acao, Acao::Deriva);
    EXPECT_EQ(passos[4].acao, Acao::Sair);
    EXPECT_EQ(passos[4].linha, 7);
}

TEST(ScenarioParser, ScriptStopsAtTheFirstBadLine)
{
    try {
        parse_scenario("rede falha\n\n# ok so far\ncarga muita\nrede ok\n");
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.linha(), 4);
        EXPECT_STREQ(e.what(), "line 4: not a number: 'muita'");
    }
}

TEST(ScenarioParser, HelpListsEveryCommand)
{
    const std::string help = scenario_help();
    for (const char* cmd : {"wait", "aguardar-identificacao", "rede", "bateria", "sobrecarga", "bypass", "carregador", "inversor",
                            "queda-abrupta", "tensao-entrada", "tensao-saida", "tensao-bateria", "carga",
                            "temperatura", "corrente-carregador", "tensao-entrada-minima", "tensao-entrada-maxima",
                            "deriva", "silencio", "desaparecer", "lixo", "quadro-danificado", "quadro-aleatorio", "config", "geracao",
                            "periodo", "ignorar-comandos", "alternar-pedidos", "alternar-dados", "resposta", "dados", "sair"}) {
        SCOPED_TRACE(cmd);
        // Each command must start a help line indented by two spaces and be followed by a space.
        // The newline put in front lets the very first line match too.
        EXPECT_NE(("\n" + help).find(std::string("\n  ") + cmd + " "), std::string::npos);
        // and the parser knows it
        EXPECT_NO_THROW({
            try {
                // A bare name may fail for missing arguments, which is allowed; only "unknown
                // command" is rethrown, and EXPECT_NO_THROW then fails.
                parse_scenario_line(cmd, 1);
            } catch (const ScenarioError& e) {
                if (std::string(e.what()).find("unknown command") != std::string::npos)
                    throw;
            }
        });
    }
}
