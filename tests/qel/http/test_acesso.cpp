#include "qel/http/handlers/acesso.hpp"

#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/IPAddress.h>

#include <sstream>
#include <string>

namespace {

namespace Acesso = QEL::HTTP::Handlers::Acesso;
using Acesso::Origem;

struct OrigemCase {
    const char* origin;
    const char* referer;
    const char* host;
    Origem esperada;
};

class OrigemDoPedido : public ::testing::TestWithParam<OrigemCase> {};

TEST_P(OrigemDoPedido, ComparesOriginOrRefererWithTheHost) {
    const auto& c = GetParam();
    EXPECT_EQ(Acesso::origem(c.origin, c.referer, c.host), c.esperada)
        << "Origin '" << c.origin << "' Referer '" << c.referer << "' Host '" << c.host << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, OrigemDoPedido,
    ::testing::Values(
        OrigemCase{"http://192.168.0.10:2001", "", "192.168.0.10:2001", Origem::propria},
        OrigemCase{"http://NoBreak.Local:2001", "", "nobreak.local:2001", Origem::propria},  // names in any case
        OrigemCase{"http://nobreak", "", "nobreak:80", Origem::propria},      // default port filled in
        OrigemCase{"http://nobreak:80", "", "nobreak", Origem::propria},
        OrigemCase{"http://[::1]:2001", "", "[::1]:2001", Origem::propria},
        OrigemCase{"http://evil.example", "", "192.168.0.10:2001", Origem::alheia},
        OrigemCase{"http://192.168.0.10:2002", "", "192.168.0.10:2001", Origem::alheia},  // another port
        OrigemCase{"https://192.168.0.10:2001", "", "192.168.0.10", Origem::alheia},
        OrigemCase{"https://nobreak", "", "nobreak", Origem::alheia},        // 443 is not 80
        OrigemCase{"null", "", "192.168.0.10:2001", Origem::alheia},         // sandboxed or privacy
        OrigemCase{"http://192.168.0.10:2001.evil.example", "", "192.168.0.10:2001", Origem::alheia},
        OrigemCase{"http://192.168.0.10:2001@evil.example", "", "192.168.0.10:2001", Origem::alheia},
        OrigemCase{"ftp://192.168.0.10:2001", "", "192.168.0.10:2001", Origem::alheia},
        // The Origin wins over the Referer.
        OrigemCase{"http://evil.example", "http://192.168.0.10:2001/dados", "192.168.0.10:2001", Origem::alheia},
        OrigemCase{"http://192.168.0.10:2001", "http://evil.example/", "192.168.0.10:2001", Origem::propria},
        // Lacking the Origin, the Referer's scheme and authority count.
        OrigemCase{"", "http://192.168.0.10:2001/dados?page=2", "192.168.0.10:2001", Origem::propria},
        OrigemCase{"", "http://192.168.0.10:2001#x", "192.168.0.10:2001", Origem::propria},
        OrigemCase{"", "http://evil.example/?http://192.168.0.10:2001/", "192.168.0.10:2001", Origem::alheia},
        OrigemCase{"", "/dados", "192.168.0.10:2001", Origem::alheia},
        // No Host to compare with: nothing is this server.
        OrigemCase{"http://192.168.0.10:2001", "", "", Origem::alheia},
        OrigemCase{"http://x:2001", "", "x:porta", Origem::alheia},
        OrigemCase{"", "", "192.168.0.10:2001", Origem::ausente}));

TEST(Token, IsBoundToItsSecretClientAndTime) {
    const Acesso::Token token("segredo de teste");
    const std::time_t agora = 1700000000;
    const std::string t = token.gerar("10.0.0.5", agora);
    ASSERT_EQ(t.size(), 10u + 1 + 64) << t;
    EXPECT_EQ(t.substr(0, 11), std::to_string(agora + Acesso::Token::validade) + ".");

    struct Case {
        const char* nome;
        std::string token;
        std::string chave;
        std::time_t agora;
        bool valido;
    } cases[] = {
        {"as given", t, "10.0.0.5", agora, true},
        {"at its last second", t, "10.0.0.5", agora + Acesso::Token::validade, true},
        {"expired", t, "10.0.0.5", agora + Acesso::Token::validade + 1, false},
        {"another client", t, "10.0.0.6", agora, false},
        {"another secret", Acesso::Token("outro segredo").gerar("10.0.0.5", agora), "10.0.0.5", agora, false},
        // The signature covers the expiry: another one, valid in itself,
        // with the same signature is refused.
        {"expiry changed", std::to_string(agora + Acesso::Token::validade - 100) + t.substr(10), "10.0.0.5",
         agora, false},
        {"dated too far ahead", token.gerar("10.0.0.5", agora + 10), "10.0.0.5", agora, false},
        {"one digit changed", t.substr(0, t.size() - 1) + (t.back() == '0' ? "1" : "0"), "10.0.0.5", agora, false},
        {"signature cut short", t.substr(0, t.size() - 2), "10.0.0.5", agora, false},
        {"no dot", t.substr(0, 10) + t.substr(11), "10.0.0.5", agora, false},
        {"sign in the expiry", "+" + t.substr(1), "10.0.0.5", agora, false},
        {"empty", "", "10.0.0.5", agora, false},
    };
    for (const auto& c : cases) EXPECT_EQ(token.valido(c.token, c.chave, c.agora), c.valido) << c.nome;
}

TEST(Token, OfTheProcessIsOneAndWorks) {
    const auto& a = Acesso::Token::do_processo();
    EXPECT_EQ(&a, &Acesso::Token::do_processo());
    const std::time_t agora = 1700000000;
    EXPECT_TRUE(a.valido(a.gerar("k", agora), "k", agora));
    EXPECT_FALSE(Acesso::Token("").valido(a.gerar("k", agora), "k", agora)) << "the secret is not empty";
}

std::string base64(const std::string& texto) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << texto;
    encoder.close();
    return out.str();
}

TEST(LerBasic, TakesBasicCredentialsOnly) {
    struct Case {
        const char* nome;
        std::string esquema;
        std::string info;
        bool ok;
        const char* usuario;
        const char* senha;
    } cases[] = {
        {"plain", "Basic", base64("admin:tulpo"), true, "admin", "tulpo"},
        {"scheme in any case", "basic", base64("admin:tulpo"), true, "admin", "tulpo"},
        {"split at the first colon", "Basic", base64("op:er:x"), true, "op", "er:x"},
        {"empty password", "Basic", base64("admin:"), true, "admin", ""},
        {"read up to the first blank", "Basic", base64("admin:a b"), true, "admin", "a"},
        {"no colon", "Basic", base64("admintulpo"), false, "", ""},
        {"not Base64", "Basic", "!!!!", false, "", ""},
        {"another scheme", "Bearer", base64("admin:tulpo"), false, "", ""},
        {"Digest", "Digest", base64("admin:tulpo"), false, "", ""},
        {"scheme left out", "", base64("admin:tulpo"), false, "", ""},
    };
    for (const auto& c : cases) {
        std::string usuario, senha;
        EXPECT_EQ(Acesso::ler_basic(c.esquema, c.info, usuario, senha), c.ok) << c.nome;
        EXPECT_EQ(usuario, c.usuario) << c.nome;
        EXPECT_EQ(senha, c.senha) << c.nome;
    }
}

TEST(ChaveCliente, IsTheIPv4AddressOrTheIPv6Network) {
    struct Case {
        const char* endereco;
        const char* chave;
    } cases[] = {
        {"192.168.0.7", "192.168.0.7"},
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:192.168.0.7", "192.168.0.7"},
        {"2001:db8:1:2:3:4:5:6", "20010db800010002/64"},
        {"2001:db8:1:2::ffff", "20010db800010002/64"},  // same /64, same key
        {"2001:db8:1:3::1", "20010db800010003/64"},
        {"::1", "0000000000000000/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(Acesso::chave_cliente(Poco::Net::IPAddress(c.endereco)), c.chave) << c.endereco;
}

} // namespace
