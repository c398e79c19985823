// Typed request parameters of the pages.
#include "qel/http/handlers/parametros.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using QEL::HTTP::Handlers::find_param;
using QEL::HTTP::Handlers::ParamError;

TEST(FindParam, TextAndIntegerOverloads) {
    const QEL::HTTP::Handlers::Params p = {{"page", "3"}, {"neg", "-12"}, {"x", "x"}, {"sp", " 4"}, {"plus", "+5"}};
    EXPECT_EQ(find_param(p, "x", std::string("d")), "x");
    EXPECT_EQ(find_param(p, "nada", std::string("d")), "d");
    EXPECT_EQ(find_param(p, "page", 1), 3);
    EXPECT_EQ(find_param(p, "nada", 1), 1);
    EXPECT_EQ(find_param(p, "neg", 0), -12);
    EXPECT_EQ(find_param(p, "plus", 0), 5);
    EXPECT_EQ(find_param(p, "page"), 3);
    EXPECT_EQ(find_param(p, "page", "Pagina", 1), 3);
    // Overload 3 fails with the conversion error, not ParamError.
    EXPECT_THROW(find_param(p, "x", 1), std::invalid_argument);
    EXPECT_THROW(find_param(p, "sp", 1), std::invalid_argument);
    try {
        find_param(p, "x", "Intervalo invalido", 1);
        ADD_FAILURE();
    } catch (const ParamError& e) {
        EXPECT_STREQ(e.what(), "Intervalo invalido");
    }
    try {
        find_param(p, "id");
        ADD_FAILURE();
    } catch (const ParamError& e) {
        EXPECT_STREQ(e.what(), "id");
    }
    EXPECT_THROW(find_param({{"n", "99999999999"}}, "n", 0), std::out_of_range);
}

// The conversion errors quote the text the client sent; a NUL in it once
// cut the message short at what(), and a long one made it as long. The
// quote is an escaped, bounded excerpt now.
TEST(ToInt, ErrorsQuoteTheWholeTextEscapedAndBounded) {
    struct Caso {
        const char* legenda;
        std::string texto;
        std::string citado;
        bool fora_do_intervalo;
    };
    const Caso casos[] = {
        {"a NUL after the digits", std::string("12\0x", 4), "'12\\x00x'", false},
        {"a line break", "1\r\n", "'1\\x0d\\x0a'", false},
        {"a long text", std::string(3000, 'a'), "[... 3000 bytes]", false},
        {"too many digits", std::string(3000, '9'), "[... 3000 bytes]", true},
        {"beyond int", "2147483648", "'2147483648'", true},
    };
    for (const Caso& c : casos) {
        try {
            QEL::HTTP::Handlers::to_int(c.texto);
            ADD_FAILURE() << c.legenda << ": accepted";
        } catch (const std::logic_error& e) {
            const std::string texto = e.what();
            EXPECT_EQ(dynamic_cast<const std::out_of_range*>(&e) != nullptr, c.fora_do_intervalo) << c.legenda;
            EXPECT_NE(texto.find(c.citado), std::string::npos) << c.legenda << ": " << texto;
            EXPECT_LT(texto.size(), 300u) << c.legenda;
        }
    }
}

} // namespace
