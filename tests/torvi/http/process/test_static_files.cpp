// FileHandler behind a running server, on a scratch directory tree.
#include "torvi/http/file_handler.hpp"
#include "torvi/http/server.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// The same fixed port that the other process tests use. Each test case runs in its own network
// namespace, so the port is free.
constexpr int kPort = 2001;

// <tmp>/secret.txt lies outside the root <tmp>/web, which holds web/public/...
class StaticFiles : public ::testing::Test {
protected:
    // The whole target path, prefix included, is joined to the root, so "/public/app.js" reads
    // web/public/app.js. The files exist before start(), so no request can arrive first.
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("web/public/sub"));
        // A real directory with this escaped name, so the escaped targets below find a directory,
        // but no secret.txt inside it.
        std::filesystem::create_directories(dir_.file("web/public/%2e%2e"));
        qeltest::write_file(dir_.file("secret.txt"), "TOP SECRET");
        // One secret lies beside the root and one inside the root but outside public. A 404 must
        // leak neither.
        qeltest::write_file(dir_.file("web/secret.txt"), "ROOT ONLY");
        for (const auto& [name, contents] : files_) qeltest::write_file(dir_.file("web/public/" + name), contents);
        server_.register_handler("/public", std::make_shared<Torvi::HTTP::FileHandler>(dir_.file("web")));
        server_.start();
    }

    static void expect_not_found(const httptest::Reply& reply, const std::string& target) {
        EXPECT_EQ(reply.status(), 404) << target;
        EXPECT_EQ(reply.body, "") << target;
        // The raw reply is searched, not only the status, so secret contents leaking through any
        // header or body fail the test.
        EXPECT_EQ(reply.raw.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(reply.raw.find("ROOT ONLY"), std::string::npos) << target;
    }

    qeltest::TempDir dir_;
    // Declared after dir_, so the server is destroyed before the scratch tree is removed.
    Torvi::HTTP::Server server_{kPort};
    // Keyed by path under web/public. It drives both the writing in SetUp and the byte-for-byte
    // comparison. The explicit lengths keep the embedded zero bytes in the binary contents.
    const std::map<std::string, std::string> files_{
        {"app.js", "var x = 1;\n"},
        {"site.css", "body { color: red; }\n"},
        {"page.html", "<html></html>"},
        {"page.htm", "<html>old</html>"},
        {"photo.jpg", std::string("\xFF\xD8\xFF\0jpg", 7)},
        {"photo.jpeg", std::string("\xFF\xD8\xFF\0jpeg", 8)},
        {"logo.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10)},
        {"LOGO.PNG", "upper"},
        {"README", "no dot"},
        {"..hidden", "dots in a name"},
        {"sub/inner.js", "inner"},
    };
};

// The media type follows the lowercase extension exactly: "LOGO.PNG" and a name with no dot get
// application/octet-stream. Files go out with an exact Content-Length and no chunking.
TEST_F(StaticFiles, ServesRegularFilesWithTheirMediaType) {
    struct Case {
        const char* target;
        const char* file;
        const char* type;
    } cases[] = {
        {"/public/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/public/app.js?v=3", "app.js", "text/javascript; charset=utf-8"},  // query cut off
        {"/public/site.css", "site.css", "text/css; charset=utf-8"},
        {"/public/page.html", "page.html", "text/html"},
        {"/public/page.htm", "page.htm", "text/html"},
        {"/public/photo.jpg", "photo.jpg", "image/jpeg"},
        {"/public/photo.jpeg", "photo.jpeg", "image/jpeg"},
        {"/public/logo.png", "logo.png", "image/png"},
        {"/public/LOGO.PNG", "LOGO.PNG", "application/octet-stream"},
        {"/public/README", "README", "application/octet-stream"},
        {"/public/..hidden", "..hidden", "application/octet-stream"},  // ".." only as a whole segment
        {"/public/sub/inner.js", "sub/inner.js", "text/javascript; charset=utf-8"},
        {"/public/./app.js", "app.js", "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto reply = httptest::get(kPort, c.target);
        // at() throws for a file name that is not in files_, so a mistyped case fails loudly.
        const std::string& contents = files_.at(c.file);
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.target;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(contents.size())) << c.target;
        EXPECT_FALSE(reply.has("Transfer-Encoding")) << c.target;
        EXPECT_TRUE(reply.has("Last-Modified")) << c.target;
        EXPECT_EQ(reply.raw_body, contents) << c.target;
    }
}

TEST_F(StaticFiles, MissingFilesAndDirectoriesAre404) {
    // Directories, with or without a trailing slash, and a file name followed by "/" all give an
    // empty 404.
    for (const char* target : {"/public/missing.js", "/public/sub", "/public/sub/", "/public", "/public/",
                               "/public/app.js/"}) {
        expect_not_found(httptest::get(kPort, target), target);
    }
}

// Any ".." segment is refused outright, even where resolving it would stay inside the root.
TEST_F(StaticFiles, NeverServesOutsideTheRoot) {
    for (const char* target : {
             "/public/../secret.txt",           // root/secret.txt
             "/public/../../secret.txt",        // beside the root
             "/public/sub/../../../secret.txt",  // climbs through a real directory
             "/public/sub/../app.js",           // would stay inside, still refused
             "/public/..",
             "/public/../",
             "/public/..?x=1",
             "/public/%2e%2e/secret.txt",       // not decoded: names a missing file
             "/public/%2e%2e/../../secret.txt",
         }) {
        expect_not_found(httptest::get(kPort, target), target);
    }
}

// A C string ends at a NUL: "app.js<NUL>.png" would open app.js and serve it
// as an image. Neither the raw byte nor its escape gets past the reception.
TEST_F(StaticFiles, NulInThePathNeverNamesAnotherFile) {
    // The explicit length 19 keeps the raw NUL: "/public/app.js" has 14 bytes, the NUL 1 and
    // ".png" 4.
    for (const std::string& target : {std::string("/public/app.js%00.png"), std::string("/public/app.js\0.png", 19),
                                      std::string("/public/app.js%00"), std::string("/public/sub%00/inner.js")}) {
        // roundtrip sends the bytes verbatim, so the raw NUL reaches the server unescaped.
        const httptest::Reply reply = httptest::roundtrip(kPort, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request") << target;
        EXPECT_EQ(reply.raw.find("var x"), std::string::npos) << target;
        EXPECT_EQ(reply.raw.find("inner"), std::string::npos) << target;
    }
}

} // namespace
