// What the registration pages accept as a recipient or a client address,
// and which notice a refusal gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/cadastro/validacao_endereco.hpp"

namespace {

using QEL::ValidacaoEndereco::problema_cliente;
using QEL::ValidacaoEndereco::problema_destino;

enum class Veredito { aceito, separador, invalido };

struct Caso {
    std::string endereco;
    Veredito veredito;
};

const std::string kSeparador = "O endere\xe7o n\xe3o pode conter espa\xe7os";

// The notice starts with `inicio_invalido` for a malformed address, with
// the separator text for blanks and control characters, and is empty for a
// good one.
void conferir(const std::vector<Caso>& casos, std::string (*problema)(const std::string&),
              const std::string& inicio_invalido) {
    for (const auto& c : casos) {
        SCOPED_TRACE("endereco: \"" + c.endereco + "\"");
        const std::string texto = problema(c.endereco);
        switch (c.veredito) {
        case Veredito::aceito: EXPECT_EQ(texto, ""); break;
        case Veredito::separador: EXPECT_EQ(texto.rfind(kSeparador, 0), 0u) << texto; break;
        case Veredito::invalido: EXPECT_EQ(texto.rfind(inicio_invalido, 0), 0u) << texto; break;
        }
    }
}

TEST(ValidacaoEndereco, RecipientsAreWhatANotifierOrTheAgentReads) {
    conferir(
        {
            // E-mail: the notifier's pattern.
            {"nome@exemplo.com.br", Veredito::aceito},
            {"a@b.c", Veredito::aceito},
            {"nome@exemplo", Veredito::invalido},  // no dot after the at sign
            {"@exemplo.com", Veredito::invalido},
            // Mobile numbers: "+" and at least eight digits.
            {"+5511999998888", Veredito::aceito},
            {"+12345678", Veredito::aceito},
            {"+1234567", Veredito::invalido},
            {"5511999998888", Veredito::invalido},
            {"+55-11-99999-8888", Veredito::invalido},
            // Trap receivers: an IP address, with an optional port.
            {"192.0.2.10", Veredito::aceito},
            {"192.0.2.10:162", Veredito::aceito},
            {"192.0.2.10:1162", Veredito::aceito},
            {"2001:db8::10", Veredito::aceito},
            {"[2001:db8::10]:162", Veredito::aceito},
            {"192.0.2.300", Veredito::invalido},
            {"192.0.2.10:70000", Veredito::invalido},
            {"192.0.2.10:0", Veredito::invalido},
            {"receptor.exemplo.com.br", Veredito::invalido},  // a host name is no receiver
            {"nada", Veredito::invalido},
            {"", Veredito::invalido},
            // Blanks and control characters would end an SMTP or AT command
            // line and start another.
            {"nome @exemplo.com.br", Veredito::separador},
            {"nome@exemplo.com.br\r\nRCPT TO:<outro@exemplo.com.br>", Veredito::separador},
            {"+5511999998888\r\nAT+CMGS=\"+5599999999999\"", Veredito::separador},
            {"+55 11999998888", Veredito::separador},
            {"\t192.0.2.10", Veredito::separador},
            {std::string("nome@exemplo.com.br") + '\0', Veredito::separador},
            {"nome@exemplo.com.br\x7f", Veredito::separador},
            {"nome@exemplo.com.br\xa0", Veredito::separador},  // a non-breaking space
        },
        problema_destino, "Destino inv\xe1lido");
}

TEST(ValidacaoEndereco, ClientsAreAddressesOrHostNames) {
    const std::string label63(63, 'a'), label64(64, 'a');
    conferir(
        {
            {"10.77.0.2", Veredito::aceito},
            {"::1", Veredito::aceito},
            {"2001:db8::20", Veredito::aceito},
            {"localhost", Veredito::aceito},
            {"servidor-1.exemplo.com.br", Veredito::aceito},
            {"servidor.exemplo.com.br.", Veredito::aceito},  // the root's dot
            {label63 + ".exemplo", Veredito::aceito},
            {label64 + ".exemplo", Veredito::invalido},
            {std::string(254, 'a'), Veredito::invalido},
            {"10.0.0.300", Veredito::invalido},  // all digits: not taken for a name
            {"10.0.0", Veredito::invalido},
            {"-servidor", Veredito::invalido},
            {"servidor-", Veredito::invalido},
            {"a..b", Veredito::invalido},
            {".servidor", Veredito::invalido},
            {"servidor_1", Veredito::invalido},
            {"servidor;reboot", Veredito::invalido},
            {"http://10.77.0.2/", Veredito::invalido},
            {"", Veredito::invalido},
            {"10.77.0.2 ", Veredito::separador},
            {"10.77.0.2\n", Veredito::separador},
            {"servidor\r\nHost: outro", Veredito::separador},
            {"serv\tidor", Veredito::separador},
        },
        problema_cliente, "Endere\xe7o inv\xe1lido");
}

} // namespace
