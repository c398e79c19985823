#include "torvi/http/params_parser.hpp"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

namespace {

using Torvi::HTTP::Params;
namespace ParamsParser = Torvi::HTTP::ParamsParser;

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

TEST(ParseQueryErrors, MalformedEscapeThrowsSyntaxException) {
    EXPECT_THROW(ParamsParser::parse_query("k=%zz"), Poco::SyntaxException);
    EXPECT_THROW(ParamsParser::parse_query("%zz=1"), Poco::SyntaxException);
    // A malformed escape in an item that is dropped for its empty key is
    // never decoded.
    EXPECT_EQ(ParamsParser::parse_query("=%zz&a=1"), (Params{{"a", "1"}}));
}

struct DecodeCase {
    const char* text;
    std::string expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReplacesEscapesOnly) {
    EXPECT_EQ(ParamsParser::decode(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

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

class DecodeMalformed : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeMalformed, ThrowsSyntaxException) {
    EXPECT_THROW(ParamsParser::decode(GetParam()), Poco::SyntaxException) << "text: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeMalformed,
                         ::testing::Values("%zz", "%", "abc%", "%4", "%4g", "%g4", "a%2"));

TEST(Assign, DecodesAndReplacesAndSkipsEmptyKeys) {
    Params params;
    ParamsParser::assign(params, "a%3D", "1%202");
    ParamsParser::assign(params, "", "lost");
    EXPECT_EQ(params, (Params{{"a=", "1 2"}}));
    ParamsParser::assign(params, "a%3D", "3");
    EXPECT_EQ(params, (Params{{"a=", "3"}}));
}

} // namespace
