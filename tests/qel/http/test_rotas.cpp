// The route table read as data: its order of dispatch, and which requests
// of a page it declares a change (the server's gate hangs on that; the walk
// of test_route_gate.cpp sends them).
#include "qel/http/handlers/routes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using QEL::HTTP::Handlers::Exigencia;
using QEL::HTTP::Handlers::Rota;
using QEL::HTTP::Handlers::tabela_rotas;
using Torvi::HTTP::Params;

const Rota& rota(const std::string& prefixo) {
    for (const Rota& r : tabela_rotas())
        if (prefixo == r.prefixo) return r;
    throw std::runtime_error("no route " + prefixo);
}

// With first-match dispatch a route after a shorter prefix of its own path
// would never be reached.
TEST(TabelaRotas, NoRouteIsHiddenBehindAnEarlierPrefixAndTheRootComesLast) {
    const auto& tabela = tabela_rotas();
    ASSERT_FALSE(tabela.empty());
    for (std::size_t i = 0; i < tabela.size(); ++i) {
        ASSERT_NE(tabela[i].criar, nullptr) << tabela[i].prefixo;
        for (std::size_t j = 0; j < i; ++j) {
            const std::string antes = tabela[j].prefixo;
            EXPECT_NE(std::string(tabela[i].prefixo).compare(0, antes.size(), antes), 0)
                << tabela[i].prefixo << " comes after " << antes;
        }
    }
    EXPECT_STREQ(tabela.back().prefixo, "/");
}

struct Caso {
    const char* prefixo;
    const char* metodo;
    Params params;
    Exigencia esperada;
};

class ExigenciaDoPedido : public ::testing::TestWithParam<Caso> {};

TEST_P(ExigenciaDoPedido, IsAChangeExactlyWhenThePageWouldChangeSomething) {
    const Caso& c = GetParam();
    const Rota& r = rota(c.prefixo);
    EXPECT_EQ(QEL::HTTP::Handlers::exigencia(r, c.metodo, c.params), c.esperada);
    // Parameters are read only where they can make a change.
    if (c.esperada != Exigencia::nenhuma) {
        EXPECT_TRUE(QEL::HTTP::Handlers::pode_exigir(r, c.metodo));
    }
}

const auto nenhuma = Exigencia::nenhuma;
const auto alteracao = Exigencia::alteracao;

INSTANTIATE_TEST_SUITE_P(
    Casos, ExigenciaDoPedido,
    ::testing::Values(
        // Histories: a POST whose "delete" is "1", never a link.
        Caso{"/log", "POST", {{"delete", "1"}}, alteracao},
        Caso{"/log", "POST", {{"delete", "1"}, {"page", "2"}}, alteracao},
        Caso{"/log", "GET", {{"delete", "1"}}, nenhuma},
        Caso{"/log", "POST", {{"delete", "0"}}, nenhuma},
        Caso{"/log", "POST", {{"page", "2"}}, nenhuma},
        Caso{"/dados", "POST", {{"delete", "1"}}, alteracao},
        Caso{"/eventos", "POST", {{"delete", "1"}}, alteracao},
        // The exports are other routes, which change nothing.
        Caso{"/log.csv", "POST", {{"delete", "1"}}, nenhuma},
        Caso{"/dados.csv", "POST", {{"delete", "1"}}, nenhuma},
        Caso{"/eventos.csv", "POST", {{"delete", "1"}}, nenhuma},
        // Settings, commands, update: anything but a GET.
        Caso{"/configuracao", "GET", {}, nenhuma},
        Caso{"/configuracao", "POST", {}, alteracao},
        Caso{"/configuracao", "PUT", {}, alteracao},
        Caso{"/configuracao_email", "POST", {{"smtp_server", "x"}}, alteracao},
        Caso{"/configuracao_timeouts", "HEAD", {}, alteracao},
        Caso{"/envio_comandos", "GET", {{"comando", "3"}}, nenhuma},
        Caso{"/envio_comandos", "POST", {{"comando", "3"}}, alteracao},
        Caso{"/update", "GET", {}, nenhuma},
        Caso{"/update", "POST", {}, alteracao},
        // Registrations: by the action, on any method.
        Caso{"/cadastro_usuario", "GET", {{"_action", "delete"}, {"id", "1"}}, alteracao},
        Caso{"/cadastro_usuario", "POST", {{"_action", "autentic"}, {"evento_", "Y"}}, alteracao},
        Caso{"/cadastro_usuario", "POST", {{"_action", "show"}, {"id", "1"}}, nenhuma},
        Caso{"/cadastro_usuario", "POST", {}, nenhuma},
        Caso{"/cadastro_script", "POST", {{"_action", "edit"}}, alteracao},
        Caso{"/cadastro_script", "GET", {{"_action", "create"}}, alteracao},
        Caso{"/cadastro_script", "GET", {{"_action", "show"}}, nenhuma},
        Caso{"/cadastro_email", "POST", {{"_method", "post"}}, alteracao},
        Caso{"/cadastro_email", "GET", {{"_method", "delete"}}, alteracao},
        Caso{"/cadastro_email", "POST", {{"_action", "delete"}}, nenhuma},
        Caso{"/cadastro_cliente", "POST", {{"_action", "execute"}}, alteracao},
        Caso{"/cadastro_cliente", "POST", {{"_action", "search"}}, nenhuma},
        Caso{"/cadastro_cliente", "POST", {{"_action", "search"}, {"add", ""}}, nenhuma},
        Caso{"/cadastro_cliente", "POST", {{"_action", "search"}, {"add", "Adicionar"}}, alteracao},
        Caso{"/cadastro_cliente", "POST", {{"_action", "check"}}, nenhuma},
        // Pages that only read.
        Caso{"/", "POST", {{"delete", "1"}}, nenhuma},
        Caso{"/status", "POST", {{"_action", "delete"}}, nenhuma}));

// A route that can change nothing on a method has its parameters left
// unread by the gate (a GET of the update page reads none).
TEST(TabelaRotas, OnlyMethodsThatCanChangeSomethingHaveTheirParametersRead) {
    EXPECT_FALSE(QEL::HTTP::Handlers::pode_exigir(rota("/update"), "GET"));
    EXPECT_FALSE(QEL::HTTP::Handlers::pode_exigir(rota("/log"), "GET"));
    EXPECT_FALSE(QEL::HTTP::Handlers::pode_exigir(rota("/status"), "POST"));
    EXPECT_TRUE(QEL::HTTP::Handlers::pode_exigir(rota("/cadastro_script"), "GET"));
    EXPECT_TRUE(QEL::HTTP::Handlers::pode_exigir(rota("/log"), "POST"));
}

} // namespace
