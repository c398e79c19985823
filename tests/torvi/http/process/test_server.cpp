// The server over real sockets (each test case runs in a network namespace of
// its own, so the fixed port is free).
#include "torvi/http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include "fn_handler.hpp"
#include "http_client.hpp"
#include "support/process.hpp"
#include "torvi/http/session.hpp"

namespace {

using namespace std::chrono_literals;
using httptest::echo;
using httptest::FnHandler;
using httptest::join;
using httptest::kPort;
using httptest::named;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Torvi::HTTP::Params;
using Torvi::HTTP::Session;

TEST(Routing, FirstRegisteredPrefixOfTheRawTargetWins) {
    Torvi::HTTP::Server server(kPort);
    // Registered before "/dados", so every target beginning "/dados_graficos" reaches this
    // handler; the lookup tries prefixes in registration order, not by length.
    server.register_handler("/dados_graficos", named("graficos"));
    server.register_handler("/dados", named("dados"));
    server.start();

    struct Case {
        const char* target;
        const char* body;
    } cases[] = {
        {"/dados_graficos", "graficos"},
        {"/dados_graficos?inicio=1&fim=2", "graficos"},
        {"/dados", "dados"},
        {"/dados?page=2", "dados"},
        {"/dados.csv", "dados"},  // "/dados.csv" was not registered before "/dados"
        {"/dadosx", "dados"},     // plain prefix, not a path segment
        {"/dados_grafico", "dados"},
    };
    // Each target is a separate GET, and every failure message names the target, so one bad route
    // does not hide the rest.
    for (const auto& c : cases) {
        auto reply = httptest::get(kPort, c.target);
        EXPECT_EQ(reply.status(), 200) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
}

// With the order reversed, "/dados" shadows both longer routes: "/dados.csv" and "/dados_graficos"
// both begin with "/dados", so their own handlers are never reached.
TEST(Routing, NoLongestMatch) {
    Torvi::HTTP::Server server(kPort);
    server.register_handler("/dados", named("dados"));
    server.register_handler("/dados.csv", named("csv"));
    server.register_handler("/dados_graficos", named("graficos"));
    server.start();
    EXPECT_EQ(httptest::get(kPort, "/dados.csv").body, "dados");
    EXPECT_EQ(httptest::get(kPort, "/dados_graficos").body, "dados");
    // The pointers are compared, so this checks that both lookups land on the very handler
    // registered first.
    EXPECT_EQ(server.find_handler("/dados.csv"), server.find_handler("/dados"));
    // "/dado" is shorter than every registered prefix, so nothing matches and the lookup gives
    // nullptr.
    EXPECT_EQ(server.find_handler("/dado"), nullptr);
}

TEST(Routing, UnmatchedTargetsGet404WithEmptyBody) {
    Torvi::HTTP::Server server(kPort);
    auto dados = named("dados");
    server.register_handler("/dados", dados);
    server.start();
    for (const char* request : {
             "GET /estado HTTP/1.1\r\nHost: localhost\r\n\r\n",
             "GET /dado HTTP/1.1\r\nHost: localhost\r\n\r\n",
             // Absolute form: the raw target starts with the scheme.
             "GET http://127.0.0.1:2001/dados HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         }) {
        auto reply = httptest::roundtrip(kPort, request);
        EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found") << request;
        EXPECT_EQ(reply.raw_body, "") << request;
        EXPECT_FALSE(reply.has("Content-Type")) << request;
    }
    // A count of zero shows that all three 404s were produced before any handler was reached.
    EXPECT_EQ(dados->calls, 0);
}

TEST(Dispatch, ResponsesStartFromTheDefaults) {
    Torvi::HTTP::Server server(kPort);
    server.register_handler("/page", named("<p>page</p>"));
    // A handler that turns chunking off and sets its own length and type before send() gets
    // exactly those headers in the reply.
    server.register_handler("/csv", std::make_shared<FnHandler>([](Session& s) {
        // A handler may replace the defaults before it sends.
        s.response().setContentType("text/csv");
        // Turning chunking off is what removes Transfer-Encoding from the reply checked below,
        // leaving Content-Length alone to frame the three bytes.
        s.response().setChunkedTransferEncoding(false);
        s.response().setContentLength(3);
        s.response().send() << "a;b";
    }));
    server.start();

    // Keep-alive is off even when the client asks for it.
    auto page = httptest::roundtrip(kPort, "GET /page HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_EQ(page.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(page.header("Connection"), "Close");
    EXPECT_EQ(page.body, "<p>page</p>");

    // Without a handler override, the page reply above shows the defaults: text/html, chunked, and
    // "Connection: Close".
    auto csv = httptest::get(kPort, "/csv");
    EXPECT_EQ(csv.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(csv.header("Content-Type"), "text/csv");
    EXPECT_FALSE(csv.has("Transfer-Encoding"));
    EXPECT_EQ(csv.header("Content-Length"), "3");
    EXPECT_EQ(csv.raw_body, "a;b");
}

// Every way of refusing gives the same challenge, with the realm the server
// was given, and handle() is not called.
TEST(Dispatch, RefusedCredentialsGetTheBasicChallenge) {
    // The realm set in Options is the one echoed in every WWW-Authenticate challenge below.
    Torvi::HTTP::Server::Options options;
    options.realm = "Reino de Teste";
    Torvi::HTTP::Server server(kPort, options);
    // The second lambda of FnHandler is the credentials check; returning false refuses the request
    // before handle() runs.
    auto refuses = std::make_shared<FnHandler>([](Session& s) { s.response().send() << "secret"; },
                                               [](Poco::Net::HTTPServerRequest&) { return false; });
    // Throwing the not-authenticated exception from the check is also a refusal and gets the same
    // 401, not a 500.
    auto throws = std::make_shared<FnHandler>(
        [](Session& s) { s.response().send() << "secret"; },
        [](Poco::Net::HTTPServerRequest&) -> bool { throw Poco::Net::NotAuthenticatedException("no"); });
    // What a login check looks like: getCredentials() throws the
    // not-authenticated exception when there is no Authorization header.
    auto login = std::make_shared<FnHandler>(
        [](Session& s) { s.response().send() << "welcome"; },
        [](Poco::Net::HTTPServerRequest& request) {
            // A bare GET /login carries no Authorization header, so it is refused through the
            // exception path, not through a false return.
            Poco::Net::HTTPBasicCredentials credentials(request);
            return credentials.getUsername() == "admin" && credentials.getPassword() == "pw";
        });
    server.register_handler("/refuses", refuses);
    server.register_handler("/throws", throws);
    server.register_handler("/login", login);
    server.start();

    // The body is 26 characters ("<h3>" 4, "401 Unauthorized" 16, "</h3>" 5, newline 1), which is
    // 0x1A, the chunk size expected in raw_body.
    const std::string body = "<h3>401 Unauthorized</h3>\n";
    // Capture covers the loop and both roundtrips, so a log line from any refusal would show up in
    // the check after them.
    CaptureStderr();
    for (const char* target : {"/refuses", "/throws", "/login"}) {
        auto reply = httptest::get(kPort, target);
        EXPECT_EQ(reply.status_line, "HTTP/1.1 401 Unauthorized") << target;
        EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Reino de Teste\"") << target;
        EXPECT_EQ(reply.body, body) << target;
        // raw_body keeps the chunked framing: the hex size line, the 26 bytes, then the closing
        // zero-size chunk.
        EXPECT_EQ(reply.raw_body, "1A\r\n" + body + "\r\n0\r\n\r\n") << target;
        // The raw search checks that the header is spelled exactly so, with CRLF on both sides.
        EXPECT_NE(reply.raw.find("\r\nWWW-Authenticate: Basic realm=\"Reino de Teste\"\r\n"), std::string::npos);
    }
    // admin:wrong, then admin:pw
    auto wrong = httptest::roundtrip(kPort, "GET /login HTTP/1.1\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n");
    auto right = httptest::roundtrip(kPort, "GET /login HTTP/1.1\r\nAuthorization: Basic YWRtaW46cHc=\r\n\r\n");
    EXPECT_EQ(GetCapturedStderr(), "");  // refusals are not logged

    EXPECT_EQ(wrong.status(), 401);
    EXPECT_EQ(right.status(), 200);
    EXPECT_EQ(right.body, "welcome");
    // calls counts handle() invocations: only the request with the right password reaches a
    // handler.
    EXPECT_EQ(refuses->calls, 0);
    EXPECT_EQ(throws->calls, 0);
    EXPECT_EQ(login->calls, 1);
}

// Any other failure gives a 500 and writes one line to standard error:
// "Server::RequestHandler::handleRequest(): " followed by the exception message.
TEST(Dispatch, FailuresGive500AndOneLineOnStandardError) {
    Torvi::HTTP::Server server(kPort);
    // An exception from the credentials check that is not the not-authenticated one counts as a
    // failure, so this route gets a 500 instead of a 401.
    auto check_fails = std::make_shared<FnHandler>(
        [](Session& s) { s.response().send() << "unreachable"; },
        [](Poco::Net::HTTPServerRequest&) -> bool { throw std::runtime_error("check broke"); });
    server.register_handler("/check", check_fails);
    server.register_handler("/std", std::make_shared<FnHandler>([](Session&) {
        throw std::runtime_error("Equipamento nao conectado");
    }));
    // Only check_credentials() may refuse: the same exception from handle()
    // is a failure like any other.
    server.register_handler("/auth", std::make_shared<FnHandler>([](Session&) {
        throw Poco::Net::NotAuthenticatedException("late");
    }));
    // With the query "k=%zz", decoding the parameters throws a syntax error inside the handler, so
    // that case ends in a 500.
    server.register_handler("/params", std::make_shared<FnHandler>([](Session& s) {
        const std::string params = join(s.get_request_params());
        s.response().send() << params;
    }));
    server.register_handler("/late", std::make_shared<FnHandler>([](Session& s) {
        // flush pushes the headers and "partial" onto the wire before the throw, so the client
        // sees 200 and the partial body, yet the error line is still logged.
        s.response().send() << "partial" << std::flush;
        throw std::runtime_error("after the headers");
    }));
    server.start();

    struct Case {
        const char* target;
        int status;
        const char* body;
        const char* line;
    } cases[] = {
        {"/check", 500, "", "Server::RequestHandler::handleRequest(): check broke\n"},
        {"/std", 500, "", "Server::RequestHandler::handleRequest(): Equipamento nao conectado\n"},
        {"/auth", 500, "", "Server::RequestHandler::handleRequest(): No authentication information found: late\n"},
        {"/params?k=%zz", 500, "",
         "Server::RequestHandler::handleRequest(): Syntax error: URI encoding: not a hex digit: %zz\n"},
        // Headers already out: the status cannot change any more.
        {"/late", 200, "partial", "Server::RequestHandler::handleRequest(): after the headers\n"},
    };
    for (const auto& c : cases) {
        // Capture starts afresh for each case, so err holds only the line from that one request.
        CaptureStderr();
        auto reply = httptest::get(kPort, c.target);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(reply.status(), c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(err, c.line) << c.target;
    }
    // The check threw, so handle() was never reached.
    EXPECT_EQ(check_fails->calls, 0);
}

// Each expected string is the body parameters, then "|", then the query parameters. Keys come out
// in key order ("pass=1&a=x" gives "a=x;pass=1;" in the guard test). In "c=3&d&=x", "d" without
// "=" gets an empty value and "=x" with an empty key is dropped, giving "c=3;d=;".
TEST(Session, PostReadsTheBodyAndOtherMethodsTheQuery) {
    Torvi::HTTP::Server server(kPort);
    server.register_handler("/p", echo());
    server.start();

    struct Case {
        const char* method;
        const char* target;
        const char* body;
        const char* expected;  // get_request_params() | get_request_params_from_uri()
    } cases[] = {
        {"POST", "/p?c=3", "a=1&b=2", "a=1;b=2;|c=3;"},
        {"POST", "/p?c=3", "", "|c=3;"},
        {"POST", "/p", "a=1&b=2 c=3\r\nd=4", "a=1;b=2;|"},  // first word only
        {"POST", "/p", "\r\n  a=%41", "a=A;|"},             // leading blanks skipped
        {"POST", "/p?c=a+b", "n=Maria+da+Silva&s=1%2B1", "n=Maria da Silva;s=1+1;|c=a b;"},  // "+" is a blank
        {"GET", "/p?c=3&d&=x", "", "c=3;d=;|c=3;d=;"},
        {"GET", "/p", "", "|"},
        {"GET", "/p?", "", "|"},
        {"GET", "/p?x=1?y=2", "", "x=1?y2;|x=1?y2;"},  // split at the first "?" only
        {"PUT", "/p?c=3", "a=1", "c=3;|c=3;"},
        {"post", "/p?c=3", "a=1", "c=3;|c=3;"},  // method compared exactly
    };
    for (const auto& c : cases) {
        // A real client, so the responses are also checked to be well formed.
        Poco::Net::HTTPClientSession client("127.0.0.1", kPort);
        // The method string is passed as given, so the lowercase "post" reaches the server
        // unchanged and is treated as a non-POST request.
        Poco::Net::HTTPRequest request(c.method, c.target, Poco::Net::HTTPRequest::HTTP_1_1);
        request.setContentType("application/x-www-form-urlencoded");
        // The declared length is the exact body size, 0 for the empty cases, so the server reads
        // no further than the body that is sent.
        request.setContentLength(static_cast<std::streamsize>(std::string(c.body).size()));
        client.sendRequest(request) << c.body;
        Poco::Net::HTTPResponse response;
        std::string body;
        // copyToString reads the response stream to its end, so a malformed reply would fail here
        // or in the status check.
        Poco::StreamCopier::copyToString(client.receiveResponse(response), body);
        EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK) << c.method << " " << c.target;
        EXPECT_EQ(body, c.expected) << c.method << " " << c.target << " body " << c.body;
    }
}

// The constructor binds the port itself, so a port that is already held makes it throw. Each block
// closes at its brace, and the holder inside it goes away there.
TEST(ServerLifecycle, PortInUseMakesTheConstructorThrow) {
    {
        Torvi::HTTP::Server first(kPort);
        EXPECT_THROW(Torvi::HTTP::Server second(kPort), Poco::Net::NetException);
    }
    {
        // POCO's own listener sets SO_REUSEPORT; ours must still not share.
        Poco::Net::ServerSocket other(static_cast<Poco::UInt16>(kPort));
        EXPECT_THROW(Torvi::HTTP::Server server(kPort), Poco::Net::NetException);
    }
    {
        Poco::Net::ServerSocket other;
        // The arguments are address reuse on and port reuse off, so even a holder bound this way
        // keeps the server out.
        other.bind(Poco::Net::SocketAddress(static_cast<Poco::UInt16>(kPort)), true, false);
        other.listen();
        EXPECT_THROW(Torvi::HTTP::Server server(kPort), Poco::Net::NetException);
    }
    // Free again once the holders are gone.
    EXPECT_NO_THROW(Torvi::HTTP::Server server(kPort));
}

// After stop() the port still accepts connections but nothing answers, so a GET with a 0.5 s
// timeout (0 seconds, 500000 microseconds) ends in a timeout. Only destroying the server closes
// the socket, after which connections are refused.
TEST(ServerLifecycle, StoppedServerAnswersNothingAndStopMayBeRepeated) {
    auto server = std::make_unique<Torvi::HTTP::Server>(kPort);
    server->register_handler("/", named("up"));
    server->start();
    EXPECT_EQ(httptest::get(kPort, "/").body, "up");
    server->stop();
    // The socket stays open until destruction, but nobody serves it.
    EXPECT_THROW(httptest::get(kPort, "/", Poco::Timespan(0, 500000)), Poco::TimeoutException);
    // A second stop() on a stopped server must return without throwing.
    server->stop();
    server.reset();
    EXPECT_THROW(httptest::get(kPort, "/"), Poco::Net::ConnectionRefusedException);

    // Never started.
    Torvi::HTTP::Server idle(kPort);
    // stop() on a server that was never started also returns without throwing.
    idle.stop();
}

// The handlers and the registry go with the server, so stop() must not
// return while a request is still inside a handler.
TEST(ServerLifecycle, StopWaitsForTheRequestBeingServed) {
    // Atomics, because the handler runs on a server thread while the test thread reads these
    // flags.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto server = std::make_unique<Torvi::HTTP::Server>(kPort);
    server->register_handler("/slow", std::make_shared<FnHandler>([&](Session& s) {
        entered = true;
        std::this_thread::sleep_for(300ms);
        s.response().send() << "done";
        finished = true;
    }));
    server->start();

    httptest::Reply reply;
    std::thread client([&] { reply = httptest::get(kPort, "/slow"); });
    // Waiting until the handler has entered ensures stop() is called in the middle of the 300 ms
    // sleep, not before the request arrives.
    ASSERT_TRUE(qeltest::wait_for([&] { return entered.load(); }, 5s));
    server->stop();
    // finished is already true when stop() returns, so stop() waited for the handler to send and
    // return.
    EXPECT_TRUE(finished);
    server.reset();
    // Joined only after the server is gone: the client must still have received the complete
    // reply.
    client.join();
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body, "done");
}

// A route's guard runs after the credentials and before the handler: it may
// answer the request itself (the handler then never runs), it reads the
// parameters the handler then gets again, and it may fail as a handler does.
TEST(Dispatch, AGuardRunsBeforeItsHandlerAndMayAnswerInstead) {
    Torvi::HTTP::Server server(kPort);
    std::atomic<int> guard_calls{0};
    // Lets through only the requests whose "pass" is "1".
    Torvi::HTTP::Server::Guard guard = [&](Session& s) {
        ++guard_calls;
        const Params params = s.get_request_params();
        const auto pass = params.find("pass");
        if (pass != params.end() && pass->second == "1") return true;
        // A RequestError thrown from the guard becomes its status, 400 here, with an empty body.
        if (pass != params.end() && pass->second == "error") throw Torvi::HTTP::RequestError(400, "bad pass");
        s.response().setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        s.response().send() << "refused by the guard";
        return false;
    };
    auto guarded = echo();
    auto locked = std::make_shared<FnHandler>([](Session& s) { s.response().send() << "secret"; },
                                              [](Poco::Net::HTTPServerRequest&) { return false; });
    auto open = echo();
    server.register_handler("/guarded", guarded, guard);
    server.register_handler("/locked", locked, guard);
    server.register_handler("/open", open);
    server.start();

    // Builds a raw POST whose Content-Length is computed from the body, so the form body is read
    // as exactly those bytes.
    auto post = [](const std::string& target, const std::string& body) {
        return httptest::roundtrip(kPort, "POST " + target +
                                              " HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                              "application/x-www-form-urlencoded\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    struct Case {
        const char* target;
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        // The body the guard read reaches the handler whole.
        {"/guarded?q=2", "pass=1&a=x", 200, "a=x;pass=1;|q=2;"},
        {"/guarded", "pass=0&a=x", 403, "refused by the guard"},
        {"/guarded", "a=x", 403, "refused by the guard"},
        {"/guarded", "pass=error", 400, ""},
        {"/open", "a=x", 200, "a=x;|"},
    };
    for (const auto& c : cases) {
        const auto reply = post(c.target, c.body);
        EXPECT_EQ(reply.status(), c.status) << c.target << " " << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.target << " " << c.body;
    }
    // Only the "pass=1" case reaches the guarded handler. The guard ran for all four "/guarded"
    // cases and never for "/open", which has no guard.
    EXPECT_EQ(guarded->calls, 1);
    EXPECT_EQ(open->calls, 1);
    EXPECT_EQ(guard_calls, 4);

    // Refused credentials are answered before the guard is asked.
    const auto refused = post("/locked", "pass=1");
    EXPECT_EQ(refused.status(), 401);
    // The count is still 4: the credentials check refused the request first, so the guard was
    // never asked.
    EXPECT_EQ(guard_calls, 4);
    EXPECT_EQ(locked->calls, 0);
}

} // namespace
