// Pure rules of the agent: which servers it obeys, how the delay is read,
// and how a script's line ends are written.
#include <gtest/gtest.h>

#include "qel/client/handlers.hpp"
#include "qel/client/manager.hpp"
#include "qel/client/servidores_autorizados.hpp"
#include "torvi/exception.hpp"

namespace {

using QEL::Client::Manager;
using QEL::Client::ServidoresAutorizados;

TEST(ServidoresAutorizados, OnlyListedAddressesAreAllowed) {
    std::vector<std::string> avisos;
    // The list mixes a tab and runs of spaces. Each token is taken as an address or resolved as a
    // host name, and a name that does not resolve is reported through the callback instead of
    // throwing.
    ServidoresAutorizados s("192.0.2.10\t2001:DB8::10  127.0.0.1 nome-que-nao-existe.invalid",
                            [&](const std::string& a) { avisos.push_back(a); });
    struct Caso {
        const char* legenda;
        const char* endereco;
        bool permitido;
    };
    // Matching compares parsed addresses, not text. An upper-case or long-form IPv6 matches the
    // listed short form, and an IPv4-mapped IPv6 address matches the listed IPv4. A neighbouring
    // address, another loopback or trailing junk does not.
    const Caso casos[] = {
        {"listed IPv4", "192.0.2.10", true},
        {"listed IPv6, other letter case", "2001:db8::10", true},
        {"listed IPv6, long form", "2001:0db8:0000:0000:0000:0000:0000:0010", true},
        {"IPv4 seen through an IPv6 socket", "::ffff:192.0.2.10", true},
        {"loopback listed", "127.0.0.1", true},
        {"neighbour address", "192.0.2.11", false},
        {"other loopback", "127.0.0.2", false},
        {"IPv6 loopback not listed", "::1", false},
        {"not an address", "192.0.2.10x", false},
        {"empty", "", false},
    };
    for (const Caso& c : casos) EXPECT_EQ(s.permite(c.endereco), c.permitido) << c.legenda;
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("nome-que-nao-existe.invalid"), std::string::npos) << avisos[0];
    // enderecos() returns the accepted entries in list order, the IPv6 one lower-cased; the
    // unresolved name is absent.
    EXPECT_EQ(s.enderecos(), (std::vector<std::string>{"192.0.2.10", "2001:db8::10", "127.0.0.1"}));
}

TEST(ServidoresAutorizados, AnEmptyListAllowsNobody) {
    // Input made only of blanks yields an empty list, and an empty list allows nobody, not even
    // loopback.
    for (const char* texto : {"", "   ", "\t"}) {
        ServidoresAutorizados s(texto);
        EXPECT_TRUE(s.vazio()) << "'" << texto << "'";
        EXPECT_FALSE(s.permite("127.0.0.1"));
    }
}

TEST(ServidoresAutorizados, HostNamesAreResolvedWhenTheListIsBuilt) {
    ServidoresAutorizados s("localhost");
    EXPECT_TRUE(s.permite("127.0.0.1")) << "localhost resolves through /etc/hosts";
    EXPECT_FALSE(s.permite("192.0.2.10"));
}

TEST(ClientTimeout, TheDelayIsAStrictInteger) {
    struct Caso {
        const char* legenda;
        std::optional<std::string> valor;
        std::optional<int> esperado;  // nothing: refused
    };
    // Only plain decimal digits are accepted, with no sign, blank, suffix or fraction. A missing
    // key gives the default of 60, -0 reads as zero while -5 is refused, and a value beyond int
    // range throws instead of wrapping.
    const Caso casos[] = {
        {"absent", std::nullopt, 60},
        {"zero", "0", 0},
        {"plain", "45", 45},
        {"negative", "-5", std::nullopt},
        {"minus zero", "-0", 0},
        {"letters", "abc", std::nullopt},
        {"leading blank", " 30", std::nullopt},
        {"trailing blank", "30 ", std::nullopt},
        {"trailing letters", "30s", std::nullopt},
        {"plus sign", "+30", std::nullopt},
        {"empty", "", std::nullopt},
        {"decimal", "1.5", std::nullopt},
        {"too large", "99999999999", std::nullopt},
    };
    for (const Caso& c : casos) {
        Torvi::HTTP::Params params;
        if (c.valor) params["timeout"] = *c.valor;
        // An unrelated key is always present, so the reader has to look up timeout by name rather
        // than take the only parameter.
        params["outro"] = "x";
        if (c.esperado) {
            EXPECT_EQ(QEL::HTTP::Handlers::ler_timeout(params), *c.esperado) << c.legenda;
        } else {
            EXPECT_THROW(QEL::HTTP::Handlers::ler_timeout(params), Torvi::Exception) << c.legenda;
        }
    }
}

// The refusal quotes the value the server sent; a NUL in it (a form body
// may carry one) once cut the message short at what(), and a long value
// made it as long. The quote is now an escaped, bounded excerpt.
TEST(ClientTimeout, TheRefusalQuotesTheWholeValueEscapedAndBounded) {
    struct Caso {
        const char* legenda;
        std::string valor;
        std::string citado;
    };
    // Control bytes, NUL included, appear in the quote as \xNN escapes. A value past the bound is
    // summarised by its byte count: 5000 nines plus one letter gives 5001 bytes.
    const Caso casos[] = {
        {"a NUL after the digits", std::string("12\0x", 4), "'12\\x00x'"},
        {"a line break", "1\r\n2", "'1\\x0d\\x0a2'"},
        {"a long value", std::string(5000, '9') + "x", "[... 5001 bytes]"},
    };
    for (const Caso& c : casos) {
        // The NUL case is built with an explicit length of 4, so the string really holds the bytes
        // after the NUL.
        const Torvi::HTTP::Params params{{"timeout", c.valor}};
        try {
            QEL::HTTP::Handlers::ler_timeout(params);
            ADD_FAILURE() << c.legenda << ": accepted";
        } catch (const Torvi::Exception& e) {
            const std::string texto = e.what();
            EXPECT_NE(texto.find(c.citado), std::string::npos) << c.legenda << ": " << texto;
            EXPECT_NE(texto.find("esperado um numero inteiro de segundos"), std::string::npos) << c.legenda;
            // The whole message stays under 400 characters even for the 5001-byte value.
            EXPECT_LT(texto.size(), 400u) << c.legenda;
        }
    }
}

TEST(ClientScript, CrLfPairsBecomeLf) {
    struct Caso {
        const char* legenda;
        std::string entrada;
        std::string saida;
    };
    // Only a CR immediately followed by LF is collapsed. In a\r\r\nb only the second CR pairs with
    // the LF, so the first CR survives, and a CR at the very end stays because no LF follows it.
    const Caso casos[] = {
        {"empty", "", ""},
        {"two CR LF lines", "echo um\r\necho dois\r\n", "echo um\necho dois\n"},
        {"LF untouched", "a\nb\n", "a\nb\n"},
        {"lone CR kept", "a\rb", "a\rb"},
        {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
        {"LF CR is not a pair", "a\n\rb", "a\n\rb"},
        {"ends in CR LF", "x\r\n", "x\n"},
        {"ends in lone CR", "x\r", "x\r"},
        {"only pairs", "\r\n\r\n", "\n\n"},
    };
    for (const Caso& c : casos) EXPECT_EQ(Manager::converter_crlf(c.entrada), c.saida) << c.legenda;
}

} // namespace
