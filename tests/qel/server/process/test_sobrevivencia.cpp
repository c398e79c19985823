// The server killed without warning (SIGKILL, as a power cut or the OOM
// killer would end it) fifty times at a random moment, while the simulator
// streams ten frames a second, the mains flap and the web is loaded: after
// each kill the database passes SQLite's integrity check, its schema is
// current, every event row committed before the kill is still there
// unchanged, and the restarted server identifies the UPS and stores again.
// The fifty kills are two runs of twenty-five, each with its own seed,
// server and database, so the two can run side by side (each case is an
// entry of its own, in a network namespace of its own).
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

// Keeps the web busy with pages that read the history, until stopped: two
// clients, each asking again 10 ms after its answer (about 150 pages a
// second in all, every kill lands among requests in flight; without the
// pause the clients alone would take both cores of a test machine).
class CargaWeb {
public:
    CargaWeb() {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this, i] {
                const char* paginas[] = {"/eventos", "/dados", "/metrics", "/status"};
                for (int n = 0; !parar_; ++n) {
                    try {
                        Poco::Net::HTTPClientSession s("127.0.0.1", 2001);
                        s.setTimeout(Poco::Timespan(5, 0));
                        Poco::Net::HTTPRequest r(Poco::Net::HTTPRequest::HTTP_GET, paginas[(n + i) % 4]);
                        s.sendRequest(r);
                        Poco::Net::HTTPResponse resposta;
                        std::string corpo;
                        Poco::StreamCopier::copyToString(s.receiveResponse(resposta), corpo);
                        ++respostas;
                        std::this_thread::sleep_for(10ms);
                    } catch (const std::exception&) {
                        std::this_thread::sleep_for(20ms);  // the server is down or starting
                    }
                }
            });
    }
    ~CargaWeb() {
        parar_ = true;
        for (auto& t : threads_) t.join();
    }
    std::atomic<long> respostas{0};

private:
    std::atomic<bool> parar_{false};
    std::vector<std::thread> threads_;
};

// id -> (tipo, created_at) of every row of the event table: state changes,
// and data rows (whose averages may still be written back, so only their
// type and time are compared).
std::map<int, std::pair<int, std::string>> eventos(const std::string& banco) {
    Connection db(banco);
    auto st = db.create_statement("SELECT id, tipo, CAST(created_at AS TEXT) FROM evento ORDER BY id");
    std::map<int, std::pair<int, std::string>> linhas;
    while (st.step()) {
        const auto& c = st.columns();
        linhas[std::any_cast<int>(c[std::size_t{0}].value)] = {std::any_cast<int>(c[std::size_t{1}].value),
                                                               std::any_cast<std::string>(c[std::size_t{2}].value)};
    }
    return linhas;
}

std::string texto(Connection& db, const std::string& sql) {
    auto st = db.create_statement(sql);
    if (!st.step()) return "";
    const auto& v = st.columns()[std::size_t{0}].value;
    if (v.type() == typeid(int)) return std::to_string(std::any_cast<int>(v));
    return std::any_cast<std::string>(v);
}

// The seed of a run: the moments of its kills.
class Sobrevivencia : public ::testing::TestWithParam<unsigned> {};

TEST_P(Sobrevivencia, TwentyFiveSigkillsLoseNoCommittedEventAndTheServerResumes) {
    constexpr int rodadas = 25;
    qeltest::UpsRig rig;
    std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", rig.dir() + "/web");
    rig.start_simulator({"--periodo", "0.1"});
    const std::string banco = rig.data() + "/qelupsserver.dat";

    rig.start_server();
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();
    std::string versao;
    {
        Connection db(banco);
        versao = texto(db, "SELECT version FROM db_schema");
    }
    ASSERT_FALSE(versao.empty());

    CargaWeb carga;
    std::mt19937 aleatorio(GetParam());
    std::uniform_int_distribution<int> espera_ms(50, 1500);
    std::size_t verificadas = 0;
    for (int rodada = 1; rodada <= rodadas; ++rodada) {
        SCOPED_TRACE("rodada " + std::to_string(rodada));
        // Events keep coming while the moment of the kill approaches.
        const int ms = espera_ms(aleatorio);
        for (int passo = 0; passo * 100 < ms; ++passo) {
            rig.send(passo % 2 ? "rede ok" : "rede falha");
            std::this_thread::sleep_for(std::min(100, ms - passo * 100) * 1ms);
        }
        const auto antes = eventos(banco);  // committed: another connection sees them
        ASSERT_EQ(rig.kill_server(), 128 + SIGKILL);

        {
            Connection db(banco);
            ASSERT_EQ(texto(db, "PRAGMA integrity_check"), "ok");
            ASSERT_EQ(texto(db, "SELECT version FROM db_schema"), versao);
        }
        const auto depois = eventos(banco);
        for (const auto& [id, linha] : antes) {
            auto it = depois.find(id);
            ASSERT_NE(it, depois.end()) << "event row " << id << " lost";
            ASSERT_EQ(it->second, linha) << "event row " << id << " changed";
        }
        verificadas += antes.size();

        // The restarted server identifies the UPS again and stores.
        const int iniciadas = rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 2");
        rig.start_server();
        ASSERT_TRUE(rig.wait_event(2, iniciadas + 1)) << rig.server_err();
    }
    rig.send("rede ok");
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();
    Connection db(banco);
    EXPECT_EQ(texto(db, "PRAGMA integrity_check"), "ok");
    const int linhas = std::stoi(texto(db, "SELECT COUNT(*) FROM evento"));
    std::cout << "sobrevivencia: " << rodadas << " SIGKILL; " << linhas << " linhas de evento no fim; " << verificadas
              << " linhas conferidas depois das mortes; " << carga.respostas << " respostas web\n";
    EXPECT_GT(carga.respostas, 0);
}

INSTANTIATE_TEST_SUITE_P(Sementes, Sobrevivencia, ::testing::Values(20261214u, 20261215u));

} // namespace
