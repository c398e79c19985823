// The state banner and the home page's block, as the pages send them
// (ISO-8859-1 bytes).
#include "qel/http/handlers/painel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QEL::HTTP::Handlers::Painel;

// nome names the generated test. painel is the state under test.
struct Caso {
    const char* nome;
    Painel painel;
    const char* classe;                // of the banner
    std::vector<std::string> trechos;  // each in both the banner and the block
};

// leitura stamps the last reading with the current time. Without it ultima_leitura keeps its
// default, so no reading has been received.
Painel painel(bool conectado, bool bateria, bool baixa, bool leitura) {
    Painel p;
    p.conectado = conectado;
    p.em_bateria = bateria;
    p.bateria_baixa = baixa;
    if (leitura) p.ultima_leitura = std::chrono::system_clock::now();
    return p;
}

class PainelTest : public ::testing::TestWithParam<Caso> {};

TEST_P(PainelTest, BannerAndBlockSayTheStateInLatin1) {
    const Caso& c = GetParam();
    // The banner and the block are built separately from the same state, so every excerpt is
    // checked in both.
    const std::string faixa = QEL::HTTP::Handlers::faixa_estado(c.painel);
    const std::string bloco = QEL::HTTP::Handlers::bloco_estado(c.painel);
    // The banner must carry the CSS class "faixa " followed by the case's class.
    EXPECT_NE(faixa.find(std::string("class=\"faixa ") + c.classe + "\""), std::string::npos) << faixa;
    for (const auto& t : c.trechos) {
        EXPECT_NE(faixa.find(t), std::string::npos) << t << "\n" << faixa;
        EXPECT_NE(bloco.find(t), std::string::npos) << t << "\n" << bloco;
    }
}

// The excerpts are written as Latin-1 byte escapes. "in\xed" "cio" is split in two so that the 'c'
// is not read as part of the hex escape. A UPS not yet heard from raises the alarm, a connected
// one is normal, and one on battery with a low battery is an alarm with both messages.
INSTANTIATE_TEST_SUITE_P(
    Casos, PainelTest,
    ::testing::Values(
        Caso{"antes_da_primeira_leitura", painel(false, false, false, false), "alarme",
             {"Sem comunica\xe7\xe3o com o nobreak", "Nenhuma leitura recebida desde o in\xed" "cio do servidor."}},
        Caso{"normal", painel(true, false, false, true), "normal", {"\xdaltima leitura: "}},
        Caso{"em_bateria_e_baixa", painel(true, true, true, true), "alarme",
             {"Falha na rede: nobreak em bateria", "Bateria baixa", "\xdaltima leitura: "}}),
    [](const ::testing::TestParamInfo<Caso>& info) { return std::string(info.param.nome); });

} // namespace
