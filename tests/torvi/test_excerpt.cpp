// Outside text made fit for one log line: bounded and escaped.
#include "torvi/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the legend printed on failure, the input text, the byte limit passed to excerpt,
// and the exact line expected back.
struct Case {
    const char* legend;
    std::string text;
    std::size_t limit;
    std::string expected;
};

class Excerpt : public ::testing::TestWithParam<Case> {};

TEST_P(Excerpt, IsBoundedAndEscaped) {
    const Case& c = GetParam();
    EXPECT_EQ(Torvi::excerpt(c.text, c.limit), c.expected) << c.legend;
}

// Each row is named "case" plus its index, because legends hold spaces and punctuation that gtest
// names cannot. In the cut rows, "abcdef" with limit 5 keeps "abcde" and appends the whole input
// size, 6. With limit 2, "\n\n\n\n" keeps two input bytes, which become eight output characters.
INSTANTIATE_TEST_SUITE_P(
    Table, Excerpt,
    ::testing::Values(
        Case{"plain text unchanged", "Syntax error: %zz", 200, "Syntax error: %zz"},
        Case{"empty", "", 200, ""},
        Case{"a decoded %0a cannot start a forged line", "x\nServer: forged", 200, "x\\x0aServer: forged"},
        Case{"CR, tab and NUL", std::string("a\rb\tc\0d", 7), 200, "a\\x0db\\x09c\\x00d"},
        Case{"terminal escape sequence", "\x1b[31mred", 200, "\\x1b[31mred"},
        Case{"DEL and C1 controls", "\x7f\x9b", 200, "\\x7f\\x9b"},
        Case{"Latin-1 letters are escaped too", "Jo\xe3o", 200, "Jo\\xe3o"},
        Case{"the backslash is escaped, so escapes cannot be faked", "a\\x0ab", 200, "a\\x5cx0ab"},
        Case{"exactly at the limit: not cut", "abcde", 5, "abcde"},
        Case{"one beyond the limit: cut with the full size", "abcdef", 5, "abcde [... 6 bytes]"},
        Case{"escapes count the input bytes, not the output", "\n\n\n\n", 2, "\\x0a\\x0a [... 4 bytes]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// With the default limit, 10485760 'A's plus one newline come back as excerpt_bytes 'A's and the
// full size 10485761; the newline lies past the cut, so the line holds none.
TEST(ExcerptSize, TenMegabytesBecomeOneShortLine) {
    const std::string huge = std::string(10 * 1024 * 1024, 'A') + "\n";
    const std::string line = Torvi::excerpt(huge);
    EXPECT_EQ(line, std::string(Torvi::excerpt_bytes, 'A') + " [... 10485761 bytes]");
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

} // namespace
