// The page tests' client against a listener of this test on port 2001: it
// sends what curl sends for the same options (compared with the real curl),
// from the chosen source address, reads every framing of a response, and
// fails the test on a timeout, a refused connection or an option it does
// not know.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "curl_support.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::Curl;
using qeltest::RespostaCurl;

// One connection at a time on 127.0.0.1:2001: reads a request (headers and
// a Content-Length body), keeps its bytes and the peer's address, writes
// `resposta` and closes. With `mudo`, it never answers.
class Ouvinte {
public:
    explicit Ouvinte(std::string resposta, bool mudo = false) : resposta_(std::move(resposta)), mudo_(mudo) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR with 1 lets the next listener bind port 2001 right after the last one
        // closed, while that port's old connections may still be in TIME_WAIT.
        const int um = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(2001);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("listener on 127.0.0.1:2001 failed");
        // The thread starts only once listen succeeded, so servir always works on a listening
        // socket.
        thread_ = std::thread([this] { servir(); });
    }
    // Order matters: fim_ is set first so the loop and the mudo wait stop, shutdown then makes the
    // blocked accept fail, and join comes before close so the thread never uses a closed
    // descriptor.
    ~Ouvinte() {
        fim_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    // Returns a copy of the last request read, or "" if none came yet. servir stores it before
    // sending the reply, so once the client has its answer this already holds its request.
    std::string pedido() const {
        std::lock_guard<std::mutex> l(mutex_);
        return pedido_;
    }
    std::string origem() const {
        std::lock_guard<std::mutex> l(mutex_);
        return origem_;
    }

private:
    void servir() {
        while (!fim_) {
            sockaddr_in par{};
            socklen_t n = sizeof par;
            const int c = ::accept(fd_, reinterpret_cast<sockaddr*>(&par), &n);
            // accept fails once the destructor shut the socket down, and the thread ends.
            if (c < 0) return;
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &par.sin_addr, ip, sizeof ip);
            std::string bytes;
            char buf[4096];
            for (;;) {
                // Reads until the headers and their Content-Length body are all in: with the blank
                // line at 100 and Content-Length 8, it needs at least 100 + 4 + 8 = 112 bytes.
                const auto fim = bytes.find("\r\n\r\n");
                if (fim != std::string::npos) {
                    std::string cab = bytes.substr(0, fim);
                    // Lower case lets any spelling of Content-Length match.
                    std::transform(cab.begin(), cab.end(), cab.begin(), ::tolower);
                    // The leading CRLF keeps the request line and names such as x-content-length
                    // from matching.
                    const auto cl = cab.find("\r\ncontent-length: ");
                    // 18 is the length of the searched text; stoul stops at the CR after the
                    // digits. A header without that one space reads as no body.
                    const std::size_t corpo = cl == std::string::npos ? 0 : std::stoul(cab.substr(cl + 18));
                    if (bytes.size() >= fim + 4 + corpo) break;
                }
                const ssize_t r = ::recv(c, buf, sizeof buf, 0);
                // A closed or failed peer ends the read with whatever bytes came.
                if (r <= 0) break;
                bytes.append(buf, static_cast<std::size_t>(r));
            }
            {
                std::lock_guard<std::mutex> l(mutex_);
                pedido_ = bytes;
                origem_ = ip;
            }
            // A silent listener holds the connection open, unanswered, until the destructor sets
            // fim_, so the client must give up on its own.
            if (mudo_) {
                while (!fim_) std::this_thread::sleep_for(10ms);
            } else {
                ::send(c, resposta_.data(), resposta_.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    std::string resposta_;
    bool mudo_;
    int fd_ = -1;
    // Atomic because the destructor writes it on another thread than the one reading it.
    std::atomic<bool> fim_{false};
    std::thread thread_;
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::string pedido_, origem_;
};

// A request as lines to compare: the request line, then the header lines
// sorted (their order means nothing to the server) with the User-Agent
// left out, then the body.
std::vector<std::string> partes(const std::string& pedido) {
    const auto fim = pedido.find("\r\n\r\n");
    // Without a blank line the whole text becomes one marked line, so the comparison fails and
    // shows it raw.
    if (fim == std::string::npos) return {"(incompleto) " + pedido};
    std::vector<std::string> linhas;
    std::size_t pos = 0;
    while (pos < fim) {
        auto f = pedido.find("\r\n", pos);
        // The last header line has no CRLF of its own before the blank line, so it ends at fim.
        if (f == std::string::npos || f > fim) f = fim;
        linhas.push_back(pedido.substr(pos, f - pos));
        pos = f + 2;
    }
    std::vector<std::string> cabecalhos;
    // Index 1 skips the request line. rfind at 0 is a prefix test, and it is case-sensitive.
    for (std::size_t i = 1; i < linhas.size(); ++i)
        if (linhas[i].rfind("User-Agent:", 0) != 0) cabecalhos.push_back(linhas[i]);
    std::sort(cabecalhos.begin(), cabecalhos.end());
    // linhas is empty only when the request starts with the blank line.
    std::vector<std::string> r = {linhas.empty() ? "" : linhas[0]};
    r.insert(r.end(), cabecalhos.begin(), cabecalhos.end());
    r.push_back("corpo: " + pedido.substr(fim + 4));
    return r;
}

const std::string kVazia = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST(ClienteCurl, SendsWhatCurlSendsForTheOptionsTheTestsUse) {
    struct Caso {
        const char* caminho;
        std::vector<std::string> args;
    };
    const std::vector<Caso> casos = {
        {"/log", {}},
        {"/", {"-u", "admin:tulpo"}},
        {"/log", {"-d", "delete=1"}},
        {"/log", {"-u", "admin:tulpo", "-H", "Origin: http://127.0.0.1:2001", "-d", "delete=1&token_alteracao=a1"}},
        {"/log", {"-H", "Authorization: Bearer YWRtaW46dHVscG8=", "-H", "Origin: null", "-d", "delete=1"}},
        {"/log", {"-u", "admin:tulpo", "-H", "Referer: http://evil.example/x", "-d", "a=1", "-d", "b=2"}},
        {"/configuracao", {"-u", "admin:tulpo", "--data-raw", "com_port=%2Fdev%2FttyS9%0A%5Bupdate%5D"}},
        {"/configuracao", {"--data-raw", "@nada=1"}},
        {"/cadastro_script", {"-u", "operador:s3nh4-n0v4", "--data", ""}},
        {"/cadastro_script",
         {"--data-urlencode", "_action=create", "--data-urlencode", "conteudo=#!/bin/sh\necho \"a b\" & 100%\r\n",
          "--data-urlencode", "nome=\xe7\xe3o+~._-"}},
        {"/cadastro_cliente", {"--data-urlencode", "ip_10.77.0.3%0AHost:%20x=on", "--data-urlencode", "=s\xf3 valor",
                               "--data-urlencode", "sem nome"}},
    };
    for (const auto& c : casos) {
        std::string todos;
        for (const auto& a : c.args) todos += " [" + a + "]";
        SCOPED_TRACE(c.caminho + todos);
        std::string de_curl, nosso;
        {
            // Real curl goes first, in its own scope, so its listener is gone before ours binds
            // the same port.
            Ouvinte ouvinte(kVazia);
            // -sS hides progress but keeps error text for the failure message, and -o /dev/null
            // drops the body.
            std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "10", "-o", "/dev/null"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            argv.push_back(qeltest::kServidorWeb + c.caminho);
            qeltest::Process curl(argv);
            // ASSERT stops the whole test here, since without curl's request there is nothing to
            // compare.
            ASSERT_EQ(curl.wait(20s), 0) << curl.err();
            de_curl = ouvinte.pedido();
        }
        {
            Ouvinte ouvinte(kVazia);
            EXPECT_EQ(Curl().pedir(c.caminho, c.args).status, 200);
            nosso = ouvinte.pedido();
        }
        // Compared through partes, so header order and User-Agent do not count.
        EXPECT_EQ(partes(nosso), partes(de_curl)) << "ours:\n" << nosso << "\ncurl's:\n" << de_curl;
    }
}

TEST(ClienteCurl, ReadsEveryFramingOfAResponse) {
    struct Caso {
        const char* nome;
        std::string resposta;
        int status;
        std::string corpo;
    };
    // Chunk sizes are hex and extensions after ";" are ignored: "A; x=1" is 10 bytes, so the body
    // is "abc" plus "0123456789". In the trailer case the 2-byte chunk is itself CRLF.
    const std::vector<Caso> casos = {
        {"Content-Length", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nabcde", 403, "abcde"},
        {"Content-Length, empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA; x=1\r\n0123456789\r\n0\r\n\r\n",
         200, "abc0123456789"},
        {"chunked, with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n\r\n\r\n0\r\nX-Fim: 1\r\n\r\n", 200, "\r\n"},
        {"until closed", "HTTP/1.0 401 Unauthorized\r\nConnection: close\r\n\r\n<h1>Login</h1>\n", 401,
         "<h1>Login</h1>\n"},
        {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
         "ok"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Ouvinte ouvinte(c.resposta);
        const RespostaCurl r = Curl().pedir("/", {});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.corpo, c.corpo);
    }
    // Header names in lower case, values without the spaces around them.
    Ouvinte ouvinte("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate:  Basic realm=\"QEL UPS Server\" \r\n"
                    "Retry-After: 60\r\nContent-Length: 0\r\n\r\n");
    const RespostaCurl r = Curl().pedir("/", {});
    // The two spaces before the value and the one after it are gone.
    EXPECT_EQ(r.cabecalho("www-authenticate"), "Basic realm=\"QEL UPS Server\"");
    EXPECT_EQ(r.cabecalho("retry-after"), "60");
    // An absent header reads as "".
    EXPECT_EQ(r.cabecalho("content-type"), "");
}

TEST(ClienteCurl, ConnectsFromTheChosenSourceAddress) {
    // Both addresses are loopback, so each can be a source toward 127.0.0.1.
    for (const std::string ip : {"127.0.0.1", "127.0.0.2"}) {
        Ouvinte ouvinte(kVazia);
        EXPECT_EQ(Curl().pedir("/", {}, ip).status, 200);
        EXPECT_EQ(ouvinte.origem(), ip);
    }
}

TEST(ClienteCurl, FailsTheTestOnWhatItCannotDo) {
    {
        Ouvinte ouvinte("", true);
        const auto inicio = std::chrono::steady_clock::now();
        // The 1 s limit is given in the failure text as 1000 ms.
        EXPECT_NONFATAL_FAILURE(Curl().pedir("/lento", {}, "127.0.0.1", 1s), "no answer within 1000 ms");
        // The timeout must end the wait well before the listener's own end.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
    }
    // No listener exists here, so the connection is refused.
    EXPECT_NONFATAL_FAILURE(Curl().pedir("/", {}), "Connection refused");
    EXPECT_FALSE(qeltest::servidor_web_responde("/"));
    {
        // The body "curto" is 5 bytes against a declared 10 before the connection closes.
        Ouvinte ouvinte("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\ncurto");
        EXPECT_NONFATAL_FAILURE(Curl().pedir("/", {}), "before the end of a body of 10 bytes");
    }
    {
        // No status line and no blank line, so the headers never end.
        Ouvinte ouvinte("<html>sem status</html>");
        EXPECT_NONFATAL_FAILURE(Curl().pedir("/", {}), "connection closed before the end of the headers");
    }
    // Options it does not know are refused, never left out of the request.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-X", "DELETE"}, {"-d", "@arquivo"}, {"-u", "admin"},
                                               {"-H", "Origin:"}, {"-H"}, {"--data-urlencode", "nome@arquivo"}}) {
        // Each unknown option fails with a message that starts with the path.
        EXPECT_NONFATAL_FAILURE(Curl().pedir("/", args), "request to /: ");
    }
    // servidor_web_responde is curl -sf: an error status is no answer.
    {
        Ouvinte ouvinte("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        // A 404 counts as no answer, like a 200 below counts as one.
        EXPECT_FALSE(qeltest::servidor_web_responde("/"));
    }
    {
        Ouvinte ouvinte(kVazia);
        EXPECT_TRUE(qeltest::servidor_web_responde("/"));
    }
}

} // namespace
