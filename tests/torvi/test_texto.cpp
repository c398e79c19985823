// The two text encodings and the diagnostics' way out: what reaches standard
// error (the error file, the journal) is UTF-8 whatever the caller held, and
// no product code writes to std::cerr past that one function.
#include "torvi/texto.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cerr_capture.hpp"

namespace {

using Torvi::Texto::latin1_para_utf8;
using Torvi::Texto::para_latin1;
using Torvi::Texto::para_utf8;
using Torvi::Texto::utf8_valido;

// One table row: the legend printed on failure, the bytes to judge, and whether utf8_valido must
// accept them.
struct CasoValido {
    const char* legenda;
    std::string texto;
    bool valido;
};

class Utf8Valido : public ::testing::TestWithParam<CasoValido> {};

TEST_P(Utf8Valido, JudgesEachSequence) {
    const CasoValido& c = GetParam();
    EXPECT_EQ(utf8_valido(c.texto), c.valido) << c.legenda;
}

// Valid rows cover sequences of one to four bytes. Invalid rows cover overlong forms, a surrogate,
// a value past U+10FFFF, a sequence cut at the end, a lone continuation byte, and ISO-8859-1 text
// whose high bytes are not followed by continuation bytes.
INSTANTIATE_TEST_SUITE_P(
    Tabela, Utf8Valido,
    ::testing::Values(
        CasoValido{"empty", "", true},
        CasoValido{"ASCII", "Opcao de desligamento: Y", true},
        CasoValido{"two bytes", "Op\xc3\xa7\xc3\xa3o", true},
        CasoValido{"three bytes (euro)", "\xe2\x82\xac", true},
        CasoValido{"four bytes", "\xf0\x9f\x94\x8c", true},
        CasoValido{"ISO-8859-1 letters", "Op\xe7\xe3o", false},
        CasoValido{"overlong two bytes", "\xc0\xaf", false},
        CasoValido{"overlong three bytes", "\xe0\x80\xaf", false},
        CasoValido{"surrogate", "\xed\xa0\x80", false},
        CasoValido{"above U+10FFFF", "\xf4\x90\x80\x80", false},
        CasoValido{"cut at the end", "ok \xc3", false},
        CasoValido{"lone continuation byte", "a\x80z", false}));

// One conversion row: legend, input bytes in any mix of encodings, and the exact UTF-8 expected.
struct CasoConversao {
    const char* legenda;
    std::string entrada;
    std::string utf8;
};

class ParaUtf8 : public ::testing::TestWithParam<CasoConversao> {};

// Besides the exact bytes, each result must itself pass utf8_valido, so these inputs never come
// back as invalid UTF-8.
TEST_P(ParaUtf8, KeepsUtf8AndConvertsTheRest) {
    const CasoConversao& c = GetParam();
    const std::string saida = para_utf8(c.entrada);
    EXPECT_EQ(saida, c.utf8) << c.legenda;
    EXPECT_TRUE(utf8_valido(saida)) << c.legenda;
}

// The mixed row shows that conversion works per sequence, not per string: valid UTF-8 stays as it
// is and only the stray high byte is converted. The last row shows that a lead byte with no
// continuation is taken as ISO-8859-1 and becomes two bytes.
INSTANTIATE_TEST_SUITE_P(
    Tabela, ParaUtf8,
    ::testing::Values(
        CasoConversao{"ASCII unchanged", "main: fork() error.", "main: fork() error."},
        CasoConversao{"UTF-8 unchanged", "Servi\xc3\xa7o j\xc3\xa1 est\xc3\xa1 rodando.",
                      "Servi\xc3\xa7o j\xc3\xa1 est\xc3\xa1 rodando."},
        CasoConversao{"ISO-8859-1 converted", "Op\xe7\xe3o de desligamento: Y",
                      "Op\xc3\xa7\xc3\xa3o de desligamento: Y"},
        CasoConversao{"a UTF-8 literal joined to an ISO-8859-1 record",
                      "Op\xc3\xa7\xc3\xa3o: Comando de desligamento n\xe3o executado",
                      "Op\xc3\xa7\xc3\xa3o: Comando de desligamento n\xc3\xa3o executado"},
        CasoConversao{"the whole upper half of ISO-8859-1", "\xa0\xff", "\xc2\xa0\xc3\xbf"},
        CasoConversao{"a cut sequence at the end", "fim \xc3", "fim \xc3\x83"}));

TEST(Latin1ParaUtf8, ConvertsEveryByteAndParaLatin1TakesItBack) {
    std::string todos;
    // Bytes 1 to 255; the zero byte is left out of the round trip.
    for (int c = 1; c < 256; ++c) todos += static_cast<char>(c);
    const std::string utf8 = latin1_para_utf8(todos);
    EXPECT_TRUE(utf8_valido(utf8));
    // The 127 bytes below 0x80 stay one byte each and the 128 bytes from 0x80 to 0xFF take two
    // each: 127 + 256 = 383.
    EXPECT_EQ(utf8.size(), 127u + 2u * 128u);
    EXPECT_EQ(para_latin1(utf8), todos);
}

// A character outside ISO-8859-1 becomes '?', a valid two-byte sequence becomes its single byte,
// and input that is not valid UTF-8 is treated as ISO-8859-1 already and passed through as it is.
TEST(ParaLatin1, MarksWhatIso88591LacksAndKeepsWhatIsNotUtf8) {
    EXPECT_EQ(para_latin1("Porta \xe2\x82\xac aberta"), "Porta ? aberta");
    EXPECT_EQ(para_latin1("n\xc3\xa3o"), "n\xe3o");
    // Already ISO-8859-1: unchanged, not mangled into marks.
    EXPECT_EQ(para_latin1("n\xe3o"), "n\xe3o");
}

// Both forms convert to UTF-8 and end each message with exactly one newline: a message already
// ending in a newline gets no second one, and the streamed form formats numbers as an ostream
// would.
TEST(Diagnostico, WritesOneUtf8LineWhateverTheCallerHeld) {
    qeltest::CerrCapture cerr;
    Torvi::diagnostico("Op\xe7\xe3o de desligamento: Y");
    Torvi::diagnostico("j\xc3\xa1 termina em linha\n");
    Torvi::Diagnostico() << "Vers\xe3o: " << 42 << " (" << 1.5 << ")";
    EXPECT_EQ(cerr.text(),
              "Op\xc3\xa7\xc3\xa3o de desligamento: Y\n"
              "j\xc3\xa1 termina em linha\n"
              "Vers\xc3\xa3o: 42 (1.5)\n");
}

// Product code reaches standard error only through the functions above: a
// line streamed to std::cerr elsewhere would skip the conversion (and could
// interleave with other threads' lines).
TEST(Diagnostico, IsTheOnlyWayProductCodeWritesToStandardError) {
    namespace fs = std::filesystem;
    // QELUPS_SOURCE_DIR is a macro naming the root of the source tree that is scanned.
    const fs::path raiz = QELUPS_SOURCE_DIR;
    // Matches an insertion, write or put on std::cerr, allowing whitespace before <<; a line that
    // only names std::cerr does not match.
    const std::regex escrita(R"(std::cerr\s*(<<|\.write|\.put))");
    std::vector<std::string> achados;
    int lidos = 0;
    for (const char* pasta : {"torvi", "qel", "tools"}) {
        for (const auto& entrada : fs::recursive_directory_iterator(raiz / pasta)) {
            const std::string ext = entrada.path().extension().string();
            if (!entrada.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
            // texto.cpp is skipped because it holds the one writer to standard error that is
            // allowed.
            if (entrada.path() == raiz / "torvi" / "texto.cpp") continue;
            ++lidos;
            std::ifstream arquivo(entrada.path());
            std::string linha;
            // n starts at 1 so the reported numbers match the lines as an editor counts them.
            for (int n = 1; std::getline(arquivo, linha); ++n) {
                if (std::regex_search(linha, escrita))
                    achados.push_back(fs::relative(entrada.path(), raiz).string() + ":" + std::to_string(n) + ": " + linha);
            }
        }
    }
    // Guards against a pass that checks nothing: reading no more than 100 files means the scan did
    // not cover the tree.
    EXPECT_GT(lidos, 100) << "the source tree was not found under " << raiz;
    std::ostringstream lista;
    for (const auto& a : achados) lista << a << "\n";
    // Each finding reads "path:line: text", relative to the root, so a failure lists every
    // offending line at once.
    EXPECT_TRUE(achados.empty()) << "write these through Torvi::diagnostico or Torvi::Diagnostico:\n" << lista.str();
}

} // namespace
