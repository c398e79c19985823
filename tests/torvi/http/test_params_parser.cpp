/*
 * Pins down how query strings and form bodies become a Params map. parse_query splits on "&",
 * drops empty items and items with an empty key, and only then percent-decodes key and value, with
 * "+" read as a blank. decode does the escape replacement on its own, and assign decodes and
 * stores one pair. A malformed escape raises Poco::SyntaxException. parse_uri_query and
 * parse_form_body choose which part of the text is parsed, and both refuse more items than
 * Limits::max_params before decoding any of them.
 */
#include "torvi/http/params_parser.hpp"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

namespace {

using Torvi::HTTP::Params;
namespace ParamsParser = Torvi::HTTP::ParamsParser;

// The whole Params is compared with EXPECT_EQ, so an extra or a missing key fails the row as
// surely as a wrong value.
struct QueryCase {
    const char* text;
    Params expected;
};

class ParseQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseQuery, GivesTheExpectedMap) {
    EXPECT_EQ(ParamsParser::parse_query(GetParam().text), GetParam().expected) << "query: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQuery,
    ::testing::Values(
        QueryCase{"", {}},
        QueryCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        QueryCase{"a=1&a=2", {{"a", "2"}}},                  // the last repeat wins
        QueryCase{"a&b=", {{"a", ""}, {"b", ""}}},           // no "=" and empty value
        QueryCase{"=x&y=1", {{"y", "1"}}},                   // empty key ignored
        QueryCase{"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},     // empty item ignored
        QueryCase{"&", {}},
        QueryCase{"k=a%3Db", {{"k", "a=b"}}},                // decoded after the split
        QueryCase{"k=a%26b&c=d", {{"k", "a&b"}, {"c", "d"}}},
        QueryCase{"k=a+b", {{"k", "a b"}}},                  // "+" is a blank
        QueryCase{"k=a%2Bb", {{"k", "a+b"}}},                // a literal plus is escaped
        QueryCase{"k=+%2B+&a+b=1", {{"k", " + "}, {"a b", "1"}}},  // keys too
        QueryCase{"k=1+%2B+1+%3D+2", {{"k", "1 + 1 = 2"}}},
        QueryCase{"a=b=c", {{"a", "bc"}}},                   // every "=" dropped
        QueryCase{"a%20b=%41", {{"a b", "A"}}},              // keys decoded too
        QueryCase{"nome=Jo%E3o", {{"nome", "Jo\xE3o"}}}));   // ISO-8859-1 byte kept as is

// The exception must leave parse_query unchanged whether the bad escape sits in the value or in
// the key.
TEST(ParseQueryErrors, MalformedEscapeThrowsSyntaxException) {
    EXPECT_THROW(ParamsParser::parse_query("k=%zz"), Poco::SyntaxException);
    EXPECT_THROW(ParamsParser::parse_query("%zz=1"), Poco::SyntaxException);
    // A malformed escape in an item that is dropped for its empty key is
    // never decoded.
    EXPECT_EQ(ParamsParser::parse_query("=%zz&a=1"), (Params{{"a", "1"}}));
}

// expected is a std::string rather than a char pointer so a row can hold an embedded NUL, as the
// %00 row does.
struct DecodeCase {
    const char* text;
    std::string expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReplacesEscapesOnly) {
    EXPECT_EQ(ParamsParser::decode(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

// Hex digits are taken in either case and any byte value comes out as a single raw byte, NUL and
// 0xFF included, so the result is bytes rather than checked text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(DecodeCase{"", ""},
                      DecodeCase{"plain", "plain"},
                      DecodeCase{"a+b", "a b"},
                      DecodeCase{"++", "  "},
                      DecodeCase{"%2B", "+"},
                      DecodeCase{"%2b%20+", "+  "},
                      DecodeCase{"%2B+%2B", "+ +"},
                      DecodeCase{"%41%62%2f%2F", "Ab//"},    // either case of hex digit
                      DecodeCase{"100%25", "100%"},
                      DecodeCase{"%25zz", "%zz"},            // decoded once, not twice
                      DecodeCase{"a%00b", std::string("a\0b", 3)},
                      DecodeCase{"%FF", "\xFF"}));

// Each string has a "%" not followed by two hex digits: a bad digit in the first or second place,
// or the text ending zero or one characters after it.
class DecodeMalformed : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeMalformed, ThrowsSyntaxException) {
    EXPECT_THROW(ParamsParser::decode(GetParam()), Poco::SyntaxException) << "text: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeMalformed,
                         ::testing::Values("%zz", "%", "abc%", "%4", "%4g", "%g4", "a%2"));

// assign decodes both key and value before storing, drops a pair whose key is empty, and
// overwrites an existing key, so the second call with "a%3D" replaces "1 2" with "3".
TEST(Assign, DecodesAndReplacesAndSkipsEmptyKeys) {
    Params params;
    ParamsParser::assign(params, "a%3D", "1%202");
    ParamsParser::assign(params, "", "lost");
    EXPECT_EQ(params, (Params{{"a=", "1 2"}}));
    ParamsParser::assign(params, "a%3D", "3");
    EXPECT_EQ(params, (Params{{"a=", "3"}}));
}

} // namespace

namespace {

// The URI and form entry points the sessions use: where the items start and
// end, and the bound on their number.
struct EntradaCase {
    // legenda labels the row in failure messages, texto is the whole URI or body handed in, and
    // esperado is the map it must yield.
    const char* legenda;
    std::string texto;
    Params esperado;
};

// Everything after the first "?" is the query, later "?" and "#" included, and the "=" in "b=2" is
// then dropped like any "=" after the first, giving "1?b2".
TEST(ParseUriQuery, TakesTheTextAfterTheFirstQuestionMark) {
    const EntradaCase casos[] = {
        {"no query", "/eventos", {}},
        {"empty query", "/eventos?", {}},
        {"items", "/eventos?pagina=2&de=1%2F1", {{"pagina", "2"}, {"de", "1/1"}}},
        {"a second question mark belongs to the query", "/x?a=1?b=2", {{"a", "1?b2"}}},
        {"a fragment is not cut", "/x?a=1#f", {{"a", "1#f"}}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ParamsParser::parse_uri_query(c.texto), c.esperado) << c.legenda;
}

// Only the first run of non-blank characters is parsed: leading blanks, CR, LF and tabs are
// skipped, and whatever follows the next blank is ignored.
TEST(ParseFormBody, TakesTheFirstWordOfTheBody) {
    const EntradaCase casos[] = {
        {"empty body", "", {}},
        {"a form", "email=a%40b.com&evento=1", {{"email", "a@b.com"}, {"evento", "1"}}},
        {"blanks around it", " \r\n\ta=1\r\n", {{"a", "1"}}},
        {"what follows a blank is not the form", "a=1 b=2", {{"a", "1"}}},
        {"only blanks", " \t\r\n", {}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ParamsParser::parse_form_body(c.texto), c.esperado) << c.legenda;
}

TEST(ParseFormBody, RefusesMoreItemsThanTheLimitBeforeDecodingAny) {
    // max_params - 1 separators make exactly max_params items, all of them empty, which sits at
    // the bound and must be accepted by both entry points.
    const std::string no_limite(Torvi::HTTP::Limits::max_params - 1, '&');
    EXPECT_NO_THROW(ParamsParser::parse_form_body(no_limite));
    EXPECT_NO_THROW(ParamsParser::parse_uri_query("/p?" + no_limite));
    // One more separator, and a malformed escape that is never reached.
    const std::string acima = no_limite + "&%zz";
    // RequestTooLarge rather than SyntaxException shows that the items are counted before the
    // trailing %zz item is decoded.
    EXPECT_THROW(ParamsParser::parse_form_body(acima), Torvi::HTTP::RequestTooLarge);
    EXPECT_THROW(ParamsParser::parse_uri_query("/p?" + acima), Torvi::HTTP::RequestTooLarge);
}

} // namespace
