// What reaches a handler, and how fast: the reception in front of the
// workers, over real sockets. Protocol faults, size limits, slow and idle
// clients, and what a failing request leaves in the error output.
#include "torvi/http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "fn_handler.hpp"
#include "http_client.hpp"
#include "support/process.hpp"
#include "torvi/http/limits.hpp"

namespace {

using namespace std::chrono_literals;
using httptest::echo;
using httptest::FnHandler;
using httptest::kPort;
using httptest::named;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
namespace Limits = Torvi::HTTP::Limits;

// Opens a raw socket to the test server with a 20 s receive timeout, for cases that control
// exactly what is sent and when.
Poco::Net::StreamSocket connect_to_server() {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(kPort)));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    return socket;
}

void send_text(Poco::Net::StreamSocket& socket, const std::string& text) {
    socket.sendBytes(text.data(), static_cast<int>(text.size()));
}

// Everything the server sends until it closes (or stays silent 20 s).
std::string receive_all(Poco::Net::StreamSocket& socket) {
    std::string text;
    char buffer[4096];
    try {
        // receiveBytes returns 0 when the server closes, which ends the loop; a timeout throws
        // instead and is caught below.
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    } catch (const Poco::Exception&) {
        // A reset after the answer still leaves the answer read.
    }
    return text;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Builds the form k0=v&k1=v&... with the given number of items; form_of(3) is "k0=v&k1=v&k2=v".
std::string form_of(std::size_t items) {
    std::string form;
    for (std::size_t i = 0; i < items; ++i) form += (i ? "&k" : "k") + std::to_string(i) + "=v";
    return form;
}

// Wraps body in a form POST with an exact Content-Length, so the server knows where the body ends
// without chunking.
std::string post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The server's request deadline, shortened from its 10 s: the cases of slow
// clients wait for it to pass.
constexpr std::chrono::seconds kPrazo{3};

// Default options except request_deadline, which is set to kPrazo.
Torvi::HTTP::Server::Options com_prazo_curto() {
    Torvi::HTTP::Server::Options options;
    options.request_deadline = kPrazo;
    return options;
}

class Reception : public ::testing::Test {
protected:
    // All handlers are registered before start(): /p echoes the parameters, /falha throws, and /
    // answers with its name.
    void SetUp() override {
        server_.register_handler("/p", echo_);
        server_.register_handler("/falha", failing_);
        server_.register_handler("/", root_);
        server_.start();
    }

    // SetUp uses the handler members below only after every member has been initialised.
    Torvi::HTTP::Server server_{kPort, com_prazo_curto()};
    std::shared_ptr<FnHandler> echo_ = echo();
    std::shared_ptr<FnHandler> failing_ = std::make_shared<FnHandler>(
        [](Torvi::HTTP::Session& s) { throw std::runtime_error("valor: " + s.get_request_params()["v"]); });
    std::shared_ptr<FnHandler> root_ = named("raiz");
};

// Whatever the request line says, the status line is "HTTP/1.1 <code>
// <reason>", and a request the reception refuses never reaches a handler.
TEST_F(Reception, StatusLineIsAlwaysValidAndOurs) {
    // Each case pairs a raw request with the exact status line expected and with whether a handler
    // may run; the raw-NUL request is built with length 29 so the string keeps its embedded NUL.
    struct Case {
        const char* legend;
        std::string request;
        const char* status_line;
        bool reaches_handler;
    } cases[] = {
        {"a version from the future is not echoed", "GET /p HTTP/9.9\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported", false},
        {"a blank in the query splits the request line", "GET /p?page= 1 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request", false},
        {"encoded NUL in the path", "GET /p/a.js%00.png HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
        {"raw NUL in the path", std::string("GET /p/a.js\0.png HTTP/1.1\r\n\r\n", 29), "HTTP/1.1 400 Bad Request",
         false},
        {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "HTTP/1.1 400 Bad Request", false},
        {"a chunked body", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         "HTTP/1.1 411 Length Required", false},
        {"an HTTP/1.0 request gets a 1.1 answer", "GET /p?a=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"a handler failure", "GET /falha?v=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 500 Internal Server Error", true},
    };
    for (const auto& c : cases) {
        // Sums the calls of all three handlers, so a request that reaches any of them is counted.
        const int before = echo_->calls + failing_->calls + root_->calls;
        // The capture keeps error output, such as the 500 case's log line, out of the test log;
        // its content is checked in a test of its own.
        CaptureStderr();
        const httptest::Reply reply = httptest::roundtrip(kPort, c.request);
        GetCapturedStderr();
        EXPECT_EQ(reply.status_line, c.status_line) << c.legend;
        EXPECT_EQ(echo_->calls + failing_->calls + root_->calls - before, c.reaches_handler ? 1 : 0) << c.legend;
    }
}

// A 1.0 client cannot read chunks: its body ends with the connection.
TEST_F(Reception, Http10ClientsGetAPlainBody) {
    // An HTTP/1.0 request must get neither chunking nor a Transfer-Encoding header; the body is
    // the echo of a=1 read both ways.
    const httptest::Reply reply = httptest::roundtrip(kPort, "GET /p?a=1 HTTP/1.0\r\n\r\n");
    EXPECT_FALSE(reply.has("Transfer-Encoding"));
    EXPECT_EQ(reply.raw_body, "a=1;|a=1;");
}

TEST_F(Reception, BodiesAndParameterSetsBeyondTheLimitsGet413) {
    // A form body of exactly max_body_bytes: "v=" plus max_body_bytes - 2 x's.
    const std::string at_limit = "v=" + std::string(Limits::max_body_bytes - 2, 'x');
    struct Case {
        const char* legend;
        std::string request;
        int status;
        std::size_t handled;  // calls of the echo handler
    } cases[] = {
        {"a body at the limit", post("/p", at_limit), 200, 1},
        {"one byte more", post("/p", at_limit + "x"), 413, 0},
        {"the most items in a form", post("/p", form_of(Limits::max_params)), 200, 1},
        {"one item more in a form", post("/p", form_of(Limits::max_params + 1)), 413, 1},
        {"the most items in a query", "GET /p?" + form_of(Limits::max_params) + " HTTP/1.1\r\n\r\n", 200, 1},
        {"one item more in a query", "GET /p?" + form_of(Limits::max_params + 1) + " HTTP/1.1\r\n\r\n", 413, 1},
        {"empty items count too", "GET /p?" + std::string(Limits::max_params, '&') + " HTTP/1.1\r\n\r\n", 413, 1},
    };
    // A body over the size limit never reaches the handler (0 calls), but an item count over
    // max_params still calls it once and the 413 follows; max_params '&' characters split a query
    // into max_params + 1 empty items, one over the limit.
    for (const auto& c : cases) {
        const int before = echo_->calls;
        const httptest::Reply reply = httptest::roundtrip(kPort, c.request);
        EXPECT_EQ(reply.status(), c.status) << c.legend;
        EXPECT_EQ(static_cast<std::size_t>(echo_->calls - before), c.handled) << c.legend;
        // For accepted cases, either the last item k(max_params - 1) or the whole run of x's must
        // appear in the echo, which shows nothing was cut.
        if (c.status == 200) {
            EXPECT_EQ(reply.body.find("k" + std::to_string(Limits::max_params - 1) + "=v;") != std::string::npos ||
                          reply.body.find(std::string(Limits::max_body_bytes - 2, 'x')) != std::string::npos,
                      true)
                << c.legend << ": the whole form reached the handler";
        }
    }
}

// 200 MB announced: the answer comes before the body is sent, and the
// server never reads it.
TEST_F(Reception, AHugeBodyIsRefusedBeforeItIsSent) {
    Poco::Net::StreamSocket socket = connect_to_server();
    // Only two bytes of the announced 200 × 1024 × 1024 = 209715200 are sent, so the 413 must come
    // from the header alone.
    send_text(socket, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n\r\nv=");
    EXPECT_EQ(first_line(receive_all(socket)), "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(echo_->calls, 0);
}

TEST_F(Reception, ExpectContinueGetsTheBodyFromTheClient) {
    Poco::Net::StreamSocket socket = connect_to_server();
    // With Expect: 100-continue, the client sends no body until the server sends its interim
    // reply.
    send_text(socket, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n");
    char buffer[64];
    // A single receive must hold exactly the interim reply, with no final response mixed in.
    const int n = socket.receiveBytes(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    send_text(socket, "a=1&b=2");
    const std::string rest = receive_all(socket);
    EXPECT_NE(rest.find("HTTP/1.1 200 OK"), std::string::npos) << rest;
    EXPECT_NE(rest.find("a=1;b=2;|"), std::string::npos) << rest;
}

// Three hundred clients that send nothing, half a head, or a head and part
// of the body (some of them a byte now and then) hold no worker: a normal
// client is served meanwhile, and each slow one gets 408 at the deadline,
// however it trickles.
TEST_F(Reception, SlowAndIdleClientsDoNotDenyService) {
    std::vector<Poco::Net::StreamSocket> slow;
    // i % 3 chooses the kind of client: 0 sends nothing, 1 sends half a request head, 2 sends a
    // full head and 5 of 100 announced body bytes.
    for (int i = 0; i < 300; ++i) {
        slow.push_back(connect_to_server());
        if (i % 3 == 1) send_text(slow.back(), "GET /p?a=1 HTTP/1.1\r\nHo");
        if (i % 3 == 2) send_text(slow.back(), "POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nv=123");
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        while (trickling) {
            // Sockets 1, 4, ..., 28 are ten of the half-head clients; each gets one more byte
            // every 200 ms, which must not extend its deadline.
            for (std::size_t i = 1; i < 30; i += 3) {
                try {
                    send_text(slow[i], "x");
                } catch (const Poco::Exception&) {
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    });

    // Twenty normal requests, each with a 5 s timeout, must be served while all 300 slow sockets
    // stay open.
    for (int i = 0; i < 20; ++i) {
        const httptest::Reply reply = httptest::get(kPort, "/p?n=" + std::to_string(i), Poco::Timespan(5, 0));
        EXPECT_EQ(reply.status(), 200);
        EXPECT_EQ(reply.body, "n=" + std::to_string(i) + ";|n=" + std::to_string(i) + ";");
    }
    EXPECT_EQ(echo_->calls, 20);

    // Every slow client, trickling or not, must get 408; receive_all waits up to 20 s on each one.
    for (std::size_t i = 0; i < slow.size(); ++i)
        EXPECT_EQ(first_line(receive_all(slow[i])), "HTTP/1.1 408 Request Timeout") << "slow client " << i;
    trickling = false;
    trickler.join();
    // The count is still 20, so no slow client ever reached the handler.
    EXPECT_EQ(echo_->calls, 20);
}

// A client that sends its request whole, however slowly, is served.
TEST_F(Reception, ARequestSentInPiecesIsServedOnceWhole) {
    Poco::Net::StreamSocket socket = connect_to_server();
    const std::string request = post("/p", "a=1&b=2");
    // Sends the request one byte at a time, 1 ms apart, so the server receives it in many small
    // reads.
    for (char c : request) {
        send_text(socket, std::string(1, c));
        std::this_thread::sleep_for(1ms);
    }
    const std::string reply = receive_all(socket);
    EXPECT_EQ(first_line(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("a=1;b=2;|"), std::string::npos);
}

// A server that allows bodies larger than the reception collects (the client
// agent's scripts): its workers read them, by the same deadline.
class LargeBodies : public ::testing::Test {
protected:
    // Four times what the reception collects, so bodies beyond that amount must be read by the
    // worker itself.
    static constexpr std::size_t kLimit = 4 * Limits::collected_body_bytes;

    void SetUp() override {
        server_.register_handler("/tamanho", size_);
        server_.start();
    }

    // The short deadline from com_prazo_curto, plus the larger body limit.
    static Torvi::HTTP::Server::Options options() {
        Torvi::HTTP::Server::Options options = com_prazo_curto();
        options.max_body_bytes = kLimit;
        return options;
    }

    // The form's "v", as its size; the body is read before the answer starts.
    std::shared_ptr<FnHandler> size_ = std::make_shared<FnHandler>([](Torvi::HTTP::Session& s) {
        // Reading the parameters makes the handler read the whole body before it starts the
        // answer.
        const std::size_t size = s.get_request_params()["v"].size();
        s.response().send() << size;
    });
    Torvi::HTTP::Server server_{kPort, options()};
};

TEST_F(LargeBodies, ArriveWholeUpToTheServersLimit) {
    // One byte past what the reception collects, the first size the worker must read itself.
    const std::size_t beyond_collected = Limits::collected_body_bytes + 1;
    struct Case {
        const char* legend;
        std::size_t body;  // bytes of the form "v=xxx..."
        int status;
        int handled;
    } cases[] = {
        {"what the reception collects", Limits::collected_body_bytes, 200, 1},
        {"one byte more than it collects", beyond_collected, 200, 1},
        {"the server's limit", kLimit, 200, 1},
        {"one byte more than the limit", kLimit + 1, 413, 0},
    };
    for (const auto& c : cases) {
        const int before = size_->calls;
        // The body is "v=" plus c.body - 2 x's, c.body bytes in all, so the echoed size is c.body
        // - 2; for kLimit, kLimit - 2.
        const httptest::Reply reply = httptest::roundtrip(kPort, post("/tamanho", "v=" + std::string(c.body - 2, 'x')));
        EXPECT_EQ(reply.status(), c.status) << c.legend;
        EXPECT_EQ(size_->calls - before, c.handled) << c.legend;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, std::to_string(c.body - 2)) << c.legend;
        }
    }
}

TEST_F(LargeBodies, ComeInPiecesOrAfterTheContinue) {
    const std::string body = "v=" + std::string(kLimit - 2, 'x');
    {
        Poco::Net::StreamSocket socket = connect_to_server();
        send_text(socket, "POST /tamanho HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        // kLimit is a multiple of 4, so the body goes out in exactly four pieces of body.size() /
        // 4 bytes, 100 ms apart.
        for (std::size_t at = 0; at < body.size(); at += body.size() / 4) {
            std::this_thread::sleep_for(100ms);
            send_text(socket, body.substr(at, body.size() / 4));
        }
        const std::string reply = receive_all(socket);
        EXPECT_EQ(first_line(reply), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.find(std::to_string(kLimit - 2)), std::string::npos) << reply;
    }
    {
        Poco::Net::StreamSocket socket = connect_to_server();
        send_text(socket, "POST /tamanho HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nExpect: 100-continue\r\n\r\n");
        char buffer[64];
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
        send_text(socket, body);
        const std::string reply = receive_all(socket);
        EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
        EXPECT_NE(reply.find(std::to_string(kLimit - 2)), std::string::npos) << reply;
    }
    // Both ways of sending, in pieces and after the Continue, reached the handler once each.
    EXPECT_EQ(size_->calls, 2);
}

// The worker that waits for a large body gives up at the request deadline,
// counted from the connection's acceptance, however the client trickles.
TEST_F(LargeBodies, ALateBodyGets408AtTheDeadline) {
    Poco::Net::StreamSocket socket = connect_to_server();
    // The deadline counts from acceptance, so the clock starts right after the connect.
    const auto accepted = std::chrono::steady_clock::now();
    // Announces kLimit bytes but sends only four; the trickle below never completes the body.
    send_text(socket, "POST /tamanho HTTP/1.1\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\nv=xx");
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        while (trickling) {
            try {
                send_text(socket, "x");
            } catch (const Poco::Exception&) {
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    const std::string reply = receive_all(socket);
    const auto waited = std::chrono::steady_clock::now() - accepted;
    trickling = false;
    trickler.join();
    EXPECT_EQ(first_line(reply), "HTTP/1.1 408 Request Timeout");
    // The wait must fall between kPrazo - 1 s and kPrazo + 5 s, which allows for timing slack
    // while showing the trickle did not push the deadline back.
    EXPECT_GE(waited, kPrazo - 1s);
    EXPECT_LT(waited, kPrazo + 5s) << "the trickle did not extend the wait";
    // One handler call: the worker took the request before giving up on its body.
    EXPECT_EQ(size_->calls, 1) << "the worker took the request and gave up on its body";
}

// A failing request quotes what the client sent; the error output gets one
// line, bounded, with line breaks and escape bytes written out.
TEST_F(Reception, FailuresLogABoundedEscapedExcerpt) {
    // The encoded form decodes to decoded: a line break, a copy of the log tag, an escape sequence
    // and 50000 A's; the log line must not break, pass raw escape bytes through, or grow with the
    // input.
    const std::string encoded = "%0aServer::RequestHandler::handleRequest():%20forjada%1b%5b31m" + std::string(50000, 'A');
    const std::string decoded = "\nServer::RequestHandler::handleRequest(): forjada\x1b[31m" + std::string(50000, 'A');
    CaptureStderr();
    const httptest::Reply reply = httptest::roundtrip(kPort, post("/falha", "v=" + encoded));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(reply.status(), 500);
    ASSERT_FALSE(err.empty());
    // The only line break is the final one.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only";
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    // Under 400 bytes, although the exception text is over 50000 bytes long.
    EXPECT_LT(err.size(), 400u);
    // rfind at position 0 checks a prefix: the line starts with the handler's tag, then the
    // exception text with bytes 0x0a and 0x1b written out as \x0a and \x1b.
    EXPECT_EQ(err.rfind("Server::RequestHandler::handleRequest(): valor: \\x0aServer::RequestHandler::handleRequest(): "
                        "forjada\\x1b[31mAAA",
                        0),
              0u)
        << err;
    // The excerpt ends by giving the full length of the exception text: the size of "valor: " plus
    // decoded.size().
    const std::string size_note = " [... " + std::to_string(std::string("valor: ").size() + decoded.size()) + " bytes]\n";
    EXPECT_EQ(err.substr(err.size() - size_note.size()), size_note) << err;
}

} // namespace
