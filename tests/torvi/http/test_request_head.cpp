// The reception's judgement of the bytes received so far on a connection.
#include "torvi/http/request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvi/http/limits.hpp"

namespace {

using Torvi::HTTP::RequestHead;
namespace Limits = Torvi::HTTP::Limits;
using State = RequestHead::State;

// One expected verdict; only the fields that belong to the expected state carry meaning, and the
// helpers below zero the rest so the test can compare every field on every row.
struct Case {
    const char* legend;
    std::string bytes;
    State state;
    int status;              // refused
    std::size_t head_size;   // complete
    std::size_t body_size;   // complete
    bool expect_continue;
};

// Incomplete rows expect zero status, zero sizes and no Expect flag, so examine must leave those
// fields at zero until it reaches a verdict.
Case incomplete(const char* legend, std::string bytes) { return {legend, std::move(bytes), State::incomplete, 0, 0, 0, false}; }
Case refused(const char* legend, std::string bytes, int status) {
    return {legend, std::move(bytes), State::refused, status, 0, 0, false};
}
// body defaults to 0, which is what a complete head with no Content-Length must report.
Case complete(const char* legend, std::string bytes, std::size_t head, std::size_t body = 0, bool expect = false) {
    return {legend, std::move(bytes), State::complete, 0, head, body, expect};
}
// A head that is all of the bytes.
Case whole(const char* legend, const std::string& bytes, std::size_t body = 0, bool expect = false) {
    return complete(legend, bytes, bytes.size(), body, expect);
}

// gtest calls PrintTo to show a parameter, so a failing row is named by its legend instead of a
// dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.legend; }

// The GET has no body; the POST announces 8 bytes, and rows append that body or leave it off to
// show that head_size stops at the blank line either way.
const std::string get = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string post = "POST /dados HTTP/1.1\r\nContent-Length: 8\r\n\r\n";

class Examine : public ::testing::TestWithParam<Case> {};

TEST_P(Examine, Judges) {
    const Case& c = GetParam();
    const RequestHead head = RequestHead::examine(c.bytes.data(), c.bytes.size());
    // ASSERT on the state first, since the other fields only make sense once the verdict matches.
    ASSERT_EQ(head.state, c.state) << c.legend;
    EXPECT_EQ(head.status, c.status) << c.legend;
    EXPECT_EQ(head.head_size, c.head_size) << c.legend;
    EXPECT_EQ(head.body_size, c.body_size) << c.legend;
    EXPECT_EQ(head.expect_continue, c.expect_continue) << c.legend;
}

// Refusals carry 505 for an unsupported HTTP version, 413 for a body beyond the limit, 411 for a
// chunked body or a POST without a length, 414 for an over-long request line and 431 for over-long
// fields; every other fault is 400. Test names are built from the index because legends hold
// blanks and punctuation that gtest does not allow in a name.
INSTANTIATE_TEST_SUITE_P(
    Table, Examine,
    ::testing::Values(
        // Whole heads.
        whole("a GET", get),
        complete("the body's bytes do not count in the head", post + "delete=1", post.size(), 8),
        whole("the body need not have arrived", post, 8),
        whole("bare line feeds", "GET / HTTP/1.0\nHost: x\n\n"),
        whole("HTTP/1.0", "GET / HTTP/1.0\r\n\r\n"),
        whole("field names in any case, blanks around the value", "POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:   12 \r\n\r\n",
              12),
        whole("the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 3),
        whole("Expect: 100-continue", "POST / HTTP/1.1\r\nContent-Length: 9\r\nExpect: 100-Continue\r\n\r\n", 9, true),
        whole("a body at the limit", "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n", 65536),
        whole("absolute form is left to the routing", "GET http://h/x HTTP/1.1\r\n\r\n"),
        whole("%00 in the query is the page's business", "GET /dados?x=%00 HTTP/1.1\r\n\r\n"),
        whole("DELETE without a body", "DELETE /x HTTP/1.1\r\n\r\n"),
        // Still arriving.
        incomplete("nothing yet", ""),
        incomplete("half a request line", "GET /sta"),
        incomplete("a CR waiting for its LF", "GET / HTTP/1.1\r"),
        incomplete("fields still coming", "GET / HTTP/1.1\r\nHost: x\r\n"),
        incomplete("the last field half there", "GET / HTTP/1.1\r\nHo"),
        // Protocol faults.
        refused("a version from the future", "GET / HTTP/9.9\r\n\r\n", 505),
        refused("HTTP/2 in a 1.x request line", "GET / HTTP/2.0\r\n\r\n", 505),
        refused("a blank inside the target", "GET /dados?page= 1 HTTP/1.1\r\n\r\n", 400),
        refused("no version", "GET /\r\n\r\n", 400),
        refused("not a version", "GET / HTTQ/1.1\r\n\r\n", 400),
        refused("two blanks", "GET  / HTTP/1.1\r\n\r\n", 400),
        refused("a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400),
        refused("an encoded NUL in the path", "GET /public/javascript/jquery.js%00.png HTTP/1.1\r\n\r\n", 400),
        refused("a raw NUL in the path", std::string("GET /public/javascript/jquery.js\0.png HTTP/1.1\r\n\r\n", 50), 400),
        refused("a raw NUL before the line is whole", std::string("GET /a\0", 7), 400),
        refused("an escape byte in the target", "GET /\x1b[2J HTTP/1.1\r\n\r\n", 400),
        refused("a bare CR inside a field", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400),
        refused("a field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400),
        refused("a blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400),
        refused("a folded field", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400),
        refused("a NUL in a field", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400),
        refused("a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400),
        refused("an empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400),
        refused("a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400),
        refused("two different lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400),
        // Sizes.
        refused("one byte beyond the body limit", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413),
        refused("200 MB announced: refused at once, head not even finished",
                "POST / HTTP/1.1\r\nContent-Length: 209715200\r\n", 413),
        refused("a length too long to be a number", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
                400),
        refused("a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411),
        refused("a POST without a length", "POST /dados HTTP/1.1\r\nHost: x\r\n\r\n", 411),
        refused("a request line beyond the head limit", "GET /" + std::string(Limits::max_head_bytes, 'a'), 414),
        refused("fields beyond the head limit",
                "GET / HTTP/1.1\r\nCookie: " + std::string(Limits::max_head_bytes, 'a') + "\r\n\r\n", 431)),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Bytes arrive in pieces: every prefix of a good request is incomplete, and
// the whole is complete, so a request split anywhere is not refused.
TEST(ExamineInPieces, EveryPrefixOfAGoodRequestIsIncomplete) {
    // The body announced by Content-Length is never appended, so the full head is complete while
    // the body is still to come.
    const std::string bytes = "POST /dados?x=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 8\r\n\r\n";
    // The loop stops one byte short of the full size, whose verdict is checked on its own after
    // it.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(RequestHead::examine(bytes.data(), n).state, State::incomplete) << "first " << n << " bytes";
    EXPECT_EQ(RequestHead::examine(bytes.data(), bytes.size()).state, State::complete);
}

// An empty buffer may have no storage at all: the examination of zero
// bytes must not hand its null pointer to memchr (undefined behaviour the
// fuzz loop's sanitizer build caught; a plain build shows nothing wrong).
TEST(ExamineInPieces, NoBytesAtAllFromAnEmptyBuffer) {
    // An empty vector's data() may or may not be null, so both it and an explicit nullptr are
    // tried.
    const std::vector<char> vazio;
    const RequestHead head = RequestHead::examine(vazio.data(), vazio.size());
    EXPECT_EQ(head.state, State::incomplete);
    EXPECT_EQ(RequestHead::examine(nullptr, 0).state, State::incomplete);
}

// The body limit is the server's: the same head is taken or refused by it.
TEST(ExamineBodyLimit, IsTheServers) {
    const std::size_t mib = 1024 * 1024;
    // This local Case hides the table's Case; it pairs an announced length with the limit passed
    // to examine.
    struct Case {
        const char* legend;
        std::size_t length;
        std::size_t limit;
        State state;
    } cases[] = {
        {"the default limit", Limits::max_body_bytes, Limits::max_body_bytes, State::complete},
        {"beyond the default limit", Limits::max_body_bytes + 1, Limits::max_body_bytes, State::refused},
        {"the same length on a server that takes 1 MiB", Limits::max_body_bytes + 1, mib, State::complete},
        {"1 MiB on that server", mib, mib, State::complete},
        {"beyond it", mib + 1, mib, State::refused},
    };
    for (const auto& c : cases) {
        // Only the Content-Length differs between rows, so the limit alone decides the verdict.
        const std::string bytes = "POST /executar HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
        // The table test calls examine with no limit; here the third argument hands in the row's
        // limit.
        const RequestHead head = RequestHead::examine(bytes.data(), bytes.size(), c.limit);
        EXPECT_EQ(head.state, c.state) << c.legend;
        // A complete verdict is checked for its body_size and a refused one for its status, each
        // only under its own state.
        if (c.state == State::complete) {
            EXPECT_EQ(head.body_size, c.length) << c.legend;
        }
        if (c.state == State::refused) {
            EXPECT_EQ(head.status, 413) << c.legend;
        }
    }
}

// A head of exactly the limit is still read; the scan never looks beyond it.
TEST(ExamineInPieces, HeadAtTheLimitIsComplete) {
    std::string bytes = "GET / HTTP/1.1\r\nX: ";
    // Four bytes are kept back for the closing CRLF CRLF, so the padded field makes the whole head
    // exactly max_head_bytes long.
    bytes += std::string(Limits::max_head_bytes - bytes.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(bytes.size(), Limits::max_head_bytes);
    // Four body bytes follow the head in the buffer, so the head must end exactly at the limit
    // with those bytes not counted; the temporary string lives until the end of the statement, so
    // its pointer stays valid for the call.
    const RequestHead head = RequestHead::examine((bytes + "body").data(), bytes.size() + 4);
    EXPECT_EQ(head.state, State::complete);
    EXPECT_EQ(head.head_size, Limits::max_head_bytes);
}

} // namespace
