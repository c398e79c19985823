// Portuguese timestamps, and which locale decides the decimal separator: the
// process environment's, never the program's global locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qel/db/mapper/fields.hpp"
#include "qel/report/dados.hpp"
#include "qel/report/estado.hpp"
#include "qel/report/localization.hpp"
#include "report_fixture.hpp"
#include "support/locale_virgula.hpp"
#include "support/temp_dir.hpp"

using namespace QEL::Report;
using QEL::DB::DateTimeField;
using qeltest::at;
using qeltest::ReportTest;
using qeltest::ScopedEnv;

namespace {

std::string localized(const DateTimeField& field) {
    std::ostringstream out;
    QEL::Utils::configure_localization(out);
    out << field;
    return out.str();
}

TEST(Localization, EveryMonthAbbreviation) {
    const char* const expected[] = {"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                    "Jul", "Ago", "Set", "Out", "Nov", "Dez"};
    for (int month = 1; month <= 12; ++month) {
        char text[32];
        std::snprintf(text, sizeof text, "2023-%02d-07 08:09:10", month);
        EXPECT_EQ(localized(at(text)), std::string("07/") + expected[month - 1] + " 08:09:10") << text;
        EXPECT_EQ(localized(at(text)).size(), 15u);
    }
}

TEST(Localization, TimeFields) {
    EXPECT_EQ(localized(at("2024-02-05 13:45:10")), "05/Fev 13:45:10");
    EXPECT_EQ(localized(at("2024-12-31 00:00:00")), "31/Dez 00:00:00");
    EXPECT_EQ(localized(DateTimeField()), "not-a-date-time");
}

TEST(Localization, UnlocalizedStreamsKeepBoostsFormat) {
    // The facet is per stream: a stream nobody localised is not affected.
    std::ostringstream other;
    other << DateTimeField(at("2024-02-05 13:45:10"));
    EXPECT_EQ(other.str(), "2024-Feb-05 13:45:10");
}

// A global locale with a decimal comma, as a program calling
// std::locale::global would have; restored afterwards.
class CommaGlobalLocale {
public:
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    CommaGlobalLocale() : old_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {}
    ~CommaGlobalLocale() { std::locale::global(old_); }

private:
    std::locale old_;
};

TEST_F(ReportTest, GlobalLocaleDoesNotChangeTheDecimalPoint) {
    const CommaGlobalLocale comma;
    std::ostringstream probe;
    probe << std::fixed << std::setprecision(1) << 1.5;
    ASSERT_EQ(probe.str(), "1,5") << "the global locale was not installed";

    std::ostringstream estado, dados;
    Estado::print(estado, equipamento(), config_, 30);
    Dados::print(dados, this->dados());
    EXPECT_EQ(estado.str(), qeltest::estado_30);
    EXPECT_EQ(dados.str(), qeltest::dados_table);
}

TEST_F(ReportTest, MissingEnvironmentLocaleFallsBackToClassic) {
    const ScopedEnv bogus("LC_ALL", std::string("xx_XX.nowhere"));
    ASSERT_THROW(std::locale(""), std::runtime_error) << "the environment names an installed locale";
    std::ostringstream out;
    ASSERT_NO_THROW(Estado::print(out, equipamento(), config_, 30));
    EXPECT_EQ(out.str(), qeltest::estado_30);
}

// pt_BR is not installed on build machines as a rule: the test takes the
// copy the build compiled (or compiles its own) and points LOCPATH at it.
TEST_F(ReportTest, EnvironmentLocaleDecidesTheDecimalSeparator) {
    qeltest::TempDir locales;
    const qeltest::LocaleVirgula pt_br = qeltest::locale_virgula(locales.path());
    if (pt_br.nome.empty()) GTEST_SKIP() << "localedef cannot build pt_BR here";
    const ScopedEnv locpath("LOCPATH", pt_br.locpath);
    const ScopedEnv lc_all("LC_ALL", pt_br.nome);

    std::ostringstream estado;
    Estado::print(estado, equipamento(), config_, 0);
    const std::string text = estado.str();
    EXPECT_NE(text.find("  Carga: 37,2%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Tensao de entrada: 221,5 V\n"), std::string::npos) << text;
    // Thousands are grouped too, as the environment's locale says.
    EXPECT_NE(text.find("  Corrente do carregador: 1.500 mA\n"), std::string::npos) << text;
    // Month names stay the report's own.
    EXPECT_NE(text.find("  Valida desde: 05/Fev 13:45:10\n"), std::string::npos) << text;

    std::ostringstream dados;
    Dados::print(dados, this->dados());
    EXPECT_NE(dados.str().find("|01/Mar 08:00:00|  220,0|  120,0|       |   37,2|   13,6|     32|\n"),
              std::string::npos)
        << dados.str();
}

} // namespace
