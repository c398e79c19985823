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

} // namespace
