// The range table both command callers check before encoding: every value
// it lets through reaches the UPS as itself, never wrapped into the byte.
#include "qel/ups/faixa_comando.hpp"

#include "qel/ups/protocol/command_factory.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace QEL::UPS;
using namespace QEL::UPS::Types;

// The value byte the generation-20 encoder sends for `valor`, in the unit
// the operator types.
int byte_enviado(const FaixaComando& f, int valor) {
    return Protocol::CommandFactory20::instance_.get_comando(f.comando, valor * f.para_link).at(3);
}

// What the byte means back in the operator's unit.
int valor_do_byte(const FaixaComando& f, int byte) {
    return static_cast<int>(std::lround(byte / (f.comando == CORRENTE_CARREGADOR ? 100.0 : 1.0) / f.para_link));
}

TEST(FaixaComando, EveryValueCommandHasOneEntryAndItsEndsReachTheUpsUnwrapped) {
    ASSERT_EQ(faixas_comando().size(), 7u);
    for (int c = CORRENTE_CARREGADOR; c <= TENSAO_SAIDA_220V; ++c) {
        const FaixaComando* f = faixa_comando(static_cast<ComandoUPS>(c));
        ASSERT_NE(f, nullptr) << c;
        SCOPED_TRACE(f->nome);
        EXPECT_EQ(f->comando, c);
        EXPECT_GE(f->minimo, 0);
        EXPECT_LT(f->minimo, f->maximo);
        EXPECT_LE(f->maximo, f->maximo_byte);
        // The largest value the byte carries is 255 units on the line.
        EXPECT_EQ(byte_enviado(*f, f->maximo_byte), 255);
        for (int v : {f->minimo, f->maximo}) {
            EXPECT_EQ(valor_do_byte(*f, byte_enviado(*f, v)), v) << v;
            EXPECT_EQ(recusa_valor(*f, v), "") << v;
        }
        EXPECT_NE(recusa_valor(*f, f->minimo - 1), "");
        EXPECT_NE(recusa_valor(*f, f->maximo + 1), "");
    }
    for (ComandoUPS c : {INICIAR_COMUNICACAO, COMANDO_1, ATIVAR_INVERSOR, DESATIVAR_INVERSOR, ComandoUPS(11)})
        EXPECT_EQ(faixa_comando(c), nullptr) << c;
}

TEST(FaixaComando, TheRefusalNamesTheRangeAndWhatTheByteCarries) {
    const FaixaComando& f = *faixa_comando(TENSAO_SAIDA_220V);
    EXPECT_EQ(recusa_valor(f, 500),
              "Valor recusado: Tens\xe3o de sa\xed" "da (220 V) aceita de 200 a 240 V (pedido: 500 V, al\xe9m do que "
              "o comando leva ao no-break: 0 a 255 V). Nada foi enviado ao no-break.");
    EXPECT_EQ(recusa_valor(f, 241),
              "Valor recusado: Tens\xe3o de sa\xed" "da (220 V) aceita de 200 a 240 V (pedido: 241 V). Nada foi "
              "enviado ao no-break.");
    // Far beyond an int as typed on a form still names itself.
    EXPECT_NE(recusa_valor(f, 5000000000LL).find("(pedido: 5000000000 V, al\xe9m"), std::string::npos);
}

TEST(FaixaComando, TheAnswerSaysWhatTheUpsReported) {
    const FaixaComando& f = *faixa_comando(CORRENTE_CARREGADOR);
    const double informado = 0.99;  // 33 steps of 30 mA
    EXPECT_EQ(resposta_valor(f, 1000, true, &informado),
              "Comando executado: o no-break informa Corrente do carregador = 990 mA.");
    EXPECT_EQ(resposta_valor(f, 1000, true, nullptr),
              "Comando executado: o no-break informa Corrente do carregador = 1000 mA.");
    EXPECT_EQ(resposta_valor(f, 2000, false, &informado),
              "Comando recusado: o no-break n\xe3o aplicou Corrente do carregador = 2000 mA; ele informa Corrente do "
              "carregador = 990 mA.");
    EXPECT_EQ(resposta_valor(f, 2000, false, nullptr),
              "Comando recusado: o no-break n\xe3o confirmou Corrente do carregador = 2000 mA a tempo; os valores "
              "abaixo s\xe3o os \xfaltimos que ele informou.");
}

} // namespace
