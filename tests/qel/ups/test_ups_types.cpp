/*
 * Pins the numbering of the TipoEvento and ComandoUPS enums and the text tipo_evento_text gives
 * each event type. The same text must come from the enum constant, from its number cast to the
 * enum and from tipo_evento_text_map indexed by that number, so the map's order has to follow the
 * enum.
 */
#include "qel/ups/types.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

using namespace QEL::UPS::Types;

TEST(TipoEventoText, KnownValuesHaveTheirTexts)
{
    struct Case {
        TipoEvento tipo;
        int numero;
        const char* texto;
    };
    const Case cases[] = {
        {DADO, 0, "Dado"},
        {FALHA_COMUNICACAO, 1, "Falha de comunicacao"},
        {COMUNICACAO_INICIADA, 2, "Comunicacao iniciada"},
        {COMUNICACAO_FINALIZADA, 3, "Comunicacao finalizada"},
        {CONFIGURACAO_ALTERADA, 4, "Configuracao alterada"},
        {REDE_OK, 5, "Rede OK"},
        {FALHA_REDE, 6, "Falha na rede"},
        {BATERIA_OK, 7, "Bateria OK"},
        {BATERIA_BAIXA, 8, "Bateria baixa"},
        {BYPASS_DESATIVADO, 9, "Bypass desativado"},
        {BYPASS_ATIVADO, 10, "Bypass ativado"},
        {QUEDA_ABRUPTA_REDE, 11, "Queda abrupta de rede"},
        {POTENCIA_NORMAL, 12, "Potencia normal"},
        {POTENCIA_EXCESSIVA, 13, "Potencia excessiva"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numero);
        EXPECT_EQ(static_cast<int>(c.tipo), c.numero);
        EXPECT_STREQ(tipo_evento_text(c.tipo), c.texto);
        EXPECT_STREQ(tipo_evento_text(static_cast<TipoEvento>(c.numero)), c.texto);
        EXPECT_STREQ(tipo_evento_text_map[c.numero], c.texto);
    }
}

TEST(TipoEventoText, UnknownValuesFailWithTheValueInTheText)
{
    struct Case {
        std::int32_t valor;
        const char* mensagem;
    };
    // Any number outside 0 to 13 throws std::runtime_error with the value in decimal; INT32_MIN
    // checks that the most negative value prints whole, with its sign.
    const Case cases[] = {
        {14, "Invalid TipoEvento value (14)"},
        {-1, "Invalid TipoEvento value (-1)"},
        {1000, "Invalid TipoEvento value (1000)"},
        {INT32_MIN, "Invalid TipoEvento value (-2147483648)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valor);
        try {
            tipo_evento_text(static_cast<TipoEvento>(c.valor));
            // Reached only when nothing was thrown, so a normal return counts as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.mensagem);
        }
    }
}

// The numbers are compared as literals and both enums must be 4 bytes wide, so renumbering or
// resizing either one fails here.
TEST(ComandoUPS, NumbersAreFixed)
{
    EXPECT_EQ(INICIAR_COMUNICACAO, 0);
    EXPECT_EQ(COMANDO_1, 1);
    EXPECT_EQ(ATIVAR_INVERSOR, 2);
    EXPECT_EQ(DESATIVAR_INVERSOR, 3);
    EXPECT_EQ(CORRENTE_CARREGADOR, 4);
    EXPECT_EQ(SUBTENSAO_120V, 5);
    EXPECT_EQ(SOBRETENSAO_120V, 6);
    EXPECT_EQ(SUBTENSAO_220V, 7);
    EXPECT_EQ(SOBRETENSAO_220V, 8);
    EXPECT_EQ(TENSAO_SAIDA_120V, 9);
    EXPECT_EQ(TENSAO_SAIDA_220V, 10);
    EXPECT_EQ(sizeof(ComandoUPS), 4u);
    EXPECT_EQ(sizeof(TipoEvento), 4u);
}
