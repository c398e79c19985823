// Nothing a web client does stalls the UPS link or the interface: stalled
// and slow requests, oversize bodies, protocol faults and hostile
// parameters, against the real server with the UPS simulator as its device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ups_rig.hpp"
#include "torvi/http/limits.hpp"
#include "torvi/http/process/http_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace Limits = Torvi::HTTP::Limits;
constexpr int kPort = 2001;

// A client connection that sends what it is told and reads what comes back.
class Cliente {
public:
    Cliente() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        conectado_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval espera{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    }
    ~Cliente() {
        if (fd_ >= 0) ::close(fd_);
    }
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    bool conectado() const { return conectado_; }
    bool enviar(const std::string& texto) {
        return ::send(fd_, texto.data(), texto.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(texto.size());
    }
    // Everything until the server closes (or 20 s of silence).
    std::string receber() {
        std::string texto;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) texto.append(buffer, static_cast<std::size_t>(n));
        return texto;
    }

private:
    int fd_;
    bool conectado_ = false;
};

std::string primeira_linha(const std::string& texto) { return texto.substr(0, texto.find("\r\n")); }

std::string post(const std::string& alvo, const std::string& corpo) {
    return "POST " + alvo + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
}

// The stored form of a local time, "YYYYMMDDTHHMMSS".
std::time_t instante(const std::string& created_at) {
    std::tm tm{};
    if (!strptime(created_at.c_str(), "%Y%m%dT%H%M%S", &tm)) return 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class WebLimits : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", rig_.dir() + "/web");
        rig_.start_simulator();
        rig_.start_server();
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        ASSERT_TRUE(qeltest::wait_for([&] { return rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; }))
            << rig_.server_err();
    }

    // Plays a mains failure on the simulator; the stored event's time must
    // be the moment the simulator played it (one-second resolution, a
    // frame period of 0.5 s, so 2 s at most), however the web is busy.
    void falha_de_rede_registrada_na_hora() {
        rig_.send("rede falha");
        ASSERT_TRUE(rig_.wait_simulator_note("rede falha", 10s));
        const std::time_t tocada = std::time(nullptr);
        ASSERT_TRUE(rig_.wait_event(6, 1, 30s)) << "no mains failure stored";
        const std::time_t local = instante(texto_do_evento(6));
        EXPECT_LE(std::abs(std::difftime(local, tocada)), 2.0)
            << "stored at " << texto_do_evento(6) << ", played " << std::difftime(local, tocada) << " s before";
    }

    // The stored time of the event of that type. The rig reads numbers: the
    // timestamp's fourteen digits are read as one, exactly (below 2^53).
    std::string texto_do_evento(int tipo) {
        const double digitos = rig_.scalar("SELECT CAST(substr(created_at, 1, 8) || substr(created_at, 10, 6) AS REAL)"
                                           " FROM evento WHERE tipo = " + std::to_string(tipo));
        char texto[32];
        const long long n = static_cast<long long>(digitos);
        std::snprintf(texto, sizeof texto, "%08lldT%06lld", n / 1000000, n % 1000000);
        return texto;
    }

    qeltest::UpsRig rig_;
};

// A POST to /status that never finishes its body, and one that trickles a
// byte at a time: the mains failure played meanwhile is stored at once,
// and the status page answers a normal client.
TEST_F(WebLimits, AStalledPostToStatusDoesNotDelayAMainsFailure) {
    Cliente parado;
    ASSERT_TRUE(parado.conectado());
    ASSERT_TRUE(parado.enviar("POST /status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nintervalo="));
    Cliente gotejando;
    ASSERT_TRUE(gotejando.enviar("POST /status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n"));
    std::atomic<bool> gotejar{true};
    std::thread gotas([&] {
        while (gotejar && gotejando.enviar("x")) std::this_thread::sleep_for(200ms);
    });

    falha_de_rede_registrada_na_hora();
    const httptest::Reply status = httptest::get(kPort, "/status", Poco::Timespan(5, 0));
    EXPECT_EQ(status.status(), 200);
    EXPECT_NE(status.body.find("Falha"), std::string::npos) << "the status page shows the failure";

    gotejar = false;
    gotas.join();
    // Neither request ever reached the page: both end at the deadline.
    EXPECT_EQ(primeira_linha(parado.receber()), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(primeira_linha(gotejando.receber()), "HTTP/1.1 408 Request Timeout");
}

// Three hundred idle and slow connections: pages, feeds and the UPS link go
// on as before.
TEST_F(WebLimits, HundredsOfSlowConnectionsDenyNothing) {
    std::vector<std::unique_ptr<Cliente>> lentos;
    for (int i = 0; i < 300; ++i) {
        lentos.push_back(std::make_unique<Cliente>());
        ASSERT_TRUE(lentos.back()->conectado()) << "connection " << i;
        if (i % 2) lentos.back()->enviar("GET /dados_graficos HTTP/1.1\r\nHost: local");
    }
    for (const char* alvo : {"/status", "/dados_graficos", "/dados_graficos_gauge", "/eventos", "/public/stylesheet/graficos.css"}) {
        const httptest::Reply r = httptest::get(kPort, alvo, Poco::Timespan(5, 0));
        EXPECT_EQ(r.status(), 200) << alvo;
    }
    falha_de_rede_registrada_na_hora();
}

// Bodies and parameter sets beyond the limits are refused with 413, and
// what they asked for (a delete) is not done.
TEST_F(WebLimits, OversizeRequestsGet413AndChangeNothing) {
    const int leituras = rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0");
    std::string muitos = "delete=1";
    for (std::size_t i = 1; i <= Limits::max_params; ++i) muitos += "&p" + std::to_string(i) + "=1";
    struct Caso {
        const char* legenda;
        std::string pedido;
    } casos[] = {
        {"a body one byte over the limit",
         post("/dados", "delete=1&x=" + std::string(Limits::max_body_bytes - 10, 'a') + "a")},
        {"more parameters than the limit in a form", post("/dados", muitos)},
        {"more parameters than the limit in a query",
         "GET /dados?" + muitos + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"200 MB announced", "POST /dados HTTP/1.1\r\nHost: localhost\r\nContent-Length: 209715200\r\n\r\ndelete=1"},
    };
    for (const auto& c : casos) {
        Cliente cliente;
        ASSERT_TRUE(cliente.enviar(c.pedido)) << c.legenda;
        const std::string resposta = cliente.receber();
        EXPECT_EQ(primeira_linha(resposta).substr(0, 13), "HTTP/1.1 413 ") << c.legenda << ": " << primeira_linha(resposta);
    }
    EXPECT_GE(rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0"), leituras) << "readings were deleted";
}

// Protocol faults get a valid status line in our version, and a NUL in a
// path never names another file.
TEST_F(WebLimits, ProtocolFaultsGetValidStatusLines) {
    struct Caso {
        std::string pedido;
        const char* linha;
    } casos[] = {
        {"GET /status HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET /dados?page= 1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /dados?page=1%201 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /public/javascript/jquery.js%00.png HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {std::string("GET /public/javascript/jquery.js\0.png HTTP/1.1\r\nHost: x\r\n\r\n", 60), "HTTP/1.1 400 Bad Request"},
        {"GET /status HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : casos) {
        const httptest::Reply r = httptest::roundtrip(kPort, c.pedido);
        EXPECT_EQ(r.status_line, c.linha) << c.pedido;
        EXPECT_EQ(r.raw.find("jQuery"), std::string::npos) << c.pedido;
    }
}

// A malformed parameter gets a 400 page that quotes it bounded and
// escaped, and the error file gets no line the client could forge: "%0a"
// and escape bytes forge nothing.
TEST_F(WebLimits, AMalformedParameterIsQuotedBoundedAndForgesNoLogLine) {
    const std::string antes = rig_.server_err();
    const std::string valor = "%0aServer::RequestHandler::handleRequest():%20forjada%1b%5b2J%3Cb%3E" + std::string(60000, '9');
    const httptest::Reply r = httptest::roundtrip(kPort, post("/dados", "data_inicio=" + valor));
    EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(r.raw.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.raw.find("<b>"), std::string::npos);
    EXPECT_LT(r.raw.size(), 20000u) << "the value is quoted bounded";
    EXPECT_NE(r.raw.find("dd/mm/aaaa"), std::string::npos);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rig_.server_err().substr(antes.size()).find("forjada"), std::string::npos)
        << rig_.server_err().substr(antes.size());
}

} // namespace
