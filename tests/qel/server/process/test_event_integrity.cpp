// The real server against the UPS simulator when storage misbehaves: a full
// disk, data rows deleted under an open run, readings no UPS can give.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/disco_pequeno.hpp"
#include "support/process.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using qeltest::DiscoPequeno;

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

std::string status_page() {
    Poco::Net::HTTPClientSession session("127.0.0.1", 2001);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/status", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return body;
}

// The state of the mains on /status: "Falha", "OK", or "" when the page
// does not show it (no device, server not answering).
std::string estado_da_rede() {
    try {
        const std::string body = status_page();
        const std::string marca = "<td class=\"field_estado\">";
        const auto at = body.find(marca);
        if (at == std::string::npos) return "";
        const auto start = at + marca.size();
        return body.substr(start, body.find('<', start) - start);
    } catch (const std::exception&) {
        return "";
    }
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

const char* const CHEIO = "Controller: banco de dados cheio, gravação adiada: ";
const char* const RESTABELECIDA = "Controller: gravação no banco de dados restabelecida: ";

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(disco_.erro().empty()) << disco_.erro();
        // The status page's template, where the daemon has it.
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", rig_.dir() + "/web");
        rig_.start_simulator({"--periodo", "0.2"});
        rig_.start_server();
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        ASSERT_TRUE(qeltest::wait_for([&] { return estado_da_rede() == "OK"; })) << rig_.server_err();
        ASSERT_GT(disco_.encher(), 0);
        // Readings that open new runs, until the server finds the disk full
        // (a write may still fit in the last partly used page, and the
        // write-ahead log reuses its own space until a checkpoint needs the
        // database to grow; the cases below count on the log having grown
        // into all of it, so the pace stays slow).
        ASSERT_TRUE(qeltest::wait_for(
            [&] {
                static int v = 0;
                rig_.send(++v % 2 ? "tensao-entrada 200" : "tensao-entrada 235");
                std::this_thread::sleep_for(300ms);
                return rig_.server_err().find(CHEIO) != std::string::npos;
            },
            60s))
            << rig_.server_err();
        eventos_antes_ = rig_.event_types();
    }

    qeltest::UpsRig rig_;
    DiscoPequeno disco_{rig_.data(), "4m"};
    std::vector<int> eventos_antes_;
};

// The state and the event signal advance although nothing can be stored;
// once there is room, the rows arrive in order.
TEST_F(DiskFull, MainsFailureShowsAtOnceAndItsRowsArriveWhenSpaceReturns) {
    rig_.send("rede falha");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_da_rede() == "Falha"; })) << rig_.server_err();
    rig_.send("rede ok");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_da_rede() == "OK"; })) << rig_.server_err();
    rig_.send("rede falha");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_da_rede() == "Falha"; })) << rig_.server_err();
    // Some of these may already be stored: after a checkpoint the
    // write-ahead log reuses its own space on the full disk. Whatever was
    // not, arrives once there is room, in order (checked below).

    disco_.esvaziar();
    EXPECT_TRUE(rig_.wait_event(6, 2, 20s)) << rig_.server_err();
    EXPECT_TRUE(rig_.wait_event(5, 1, 5s)) << rig_.server_err();
    EXPECT_EQ(rig_.stop_server(), 0);

    std::vector<int> esperados = eventos_antes_;
    esperados.insert(esperados.end(), {6, 5, 6, 3});
    EXPECT_EQ(rig_.event_types(), esperados);
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM evento e JOIN evento f ON f.id > e.id WHERE f.created_at < "
                         "e.created_at AND e.tipo <> 0 AND f.tipo <> 0"),
              0)
        << "event rows out of order";
    EXPECT_GE(rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND rede_em_falha = 1"), 1);
    const std::string err = rig_.server_err();
    EXPECT_EQ(occurrences(err, CHEIO), 1) << err;
    EXPECT_EQ(occurrences(err, RESTABELECIDA), 1) << err;
    EXPECT_EQ(rig_.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE '%registros gravados com atraso%'"), 1);
}

// A stop while the disk is still full: one last attempt, then the loss is
// told, and the server still stops cleanly.
//
// Nothing is lost unsaid, however the disk behaves meanwhile: after a
// checkpoint the write-ahead log reuses its own space, so a write may still
// go in now and then on the full disk, and the mains failure (6) and
// "Comunicacao finalizada" (3) may be stored, in that order. Each event that
// is not must be counted in the server's last words.
TEST_F(DiskFull, StopWhileFullSaysWhatIsLost) {
    rig_.send("rede falha");
    ASSERT_TRUE(qeltest::wait_for([&] { return estado_da_rede() == "Falha"; })) << rig_.server_err();
    EXPECT_EQ(rig_.stop_server(), 0);
    const std::string err = rig_.server_err();
    EXPECT_EQ(occurrences(err, CHEIO), 1) << err;

    std::vector<int> todos = eventos_antes_;
    todos.insert(todos.end(), {6, 3});
    const std::vector<int> gravados = rig_.event_types();
    ASSERT_GE(gravados.size(), eventos_antes_.size()) << err;
    ASSERT_LE(gravados.size(), todos.size()) << err;
    EXPECT_TRUE(std::equal(gravados.begin(), gravados.end(), todos.begin()))
        << "stored events out of order or unexpected:\n" << err;
    const std::size_t eventos_perdidos = todos.size() - gravados.size();
    std::cout << "events stored on the full disk: " << gravados.size() - eventos_antes_.size() << " of 2\n";

    std::smatch m;
    const bool perda_dita =
        std::regex_search(err, m, std::regex("Controller: encerrando com ([0-9]+) registros que o banco de "
                                             "dados não aceitou \\(SQLite: (Insertion failed because "
                                             "database is full|database or disk is full)\\); eles se "
                                             "perderam"));
    // The last attempt either took every row still waiting, and the return
    // of the writes is said, or it did not, and the loss is told.
    EXPECT_NE(perda_dita, occurrences(err, RESTABELECIDA) == 1) << err;
    if (eventos_perdidos > 0) {
        ASSERT_TRUE(perda_dita) << eventos_perdidos << " event(s) not stored and no loss told:\n" << err;
        // The events not stored, and with the mains failure its new run.
        EXPECT_GE(std::stoi(m[1]), eventos_perdidos == 2 ? 3 : 1) << err;
    }
}

// Data rows deleted (by the history page or by hand) while a run is open:
// SQLite gives the deleted run row's id to the next event row; the run's
// write-back must leave that event alone, and the run comes back as a row.
struct DeleteCase {
    const char* name;
    const char* comando; // for the simulator; empty: stop the server
    int tipo;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteDosDados : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteDosDados, EveryEventSurvivesAndTheRunComesBack) {
    const DeleteCase& c = GetParam();
    qeltest::UpsRig rig;
    rig.start_simulator({"--periodo", "0.2"});
    rig.start_server();
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") == 1; }));
    std::this_thread::sleep_for(600ms); // readings folded into the open run
    const int run = rig.count("SELECT id FROM evento WHERE tipo = 0");
    rig.sql("DELETE FROM evento WHERE tipo = 0");

    if (*c.comando) {
        rig.send(c.comando);
        ASSERT_TRUE(rig.wait_event(c.tipo, 1, 15s)) << rig.server_err();
        ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") == 1; }))
            << rig.server_err();
    }
    EXPECT_EQ(rig.stop_server(), 0) << rig.server_err();

    EXPECT_EQ(rig.count("SELECT tipo FROM evento WHERE id = " + std::to_string(run)), c.tipo)
        << "the event did not take the deleted row's id: the case shows nothing";
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM evento WHERE id = " + std::to_string(run) +
                        " AND tensao_entrada IS NULL AND created_at IS NOT NULL"),
              1)
        << "the event row was overwritten with the run's data";
    const std::vector<int> tipos = rig.event_types();
    ASSERT_GE(tipos.size(), 2u);
    EXPECT_EQ(tipos[0], 2);
    EXPECT_EQ(tipos[1], c.tipo);
    EXPECT_GE(rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND id > " + std::to_string(run)), 1)
        << "the open run did not come back";
    EXPECT_EQ(rig.scalar("SELECT tensao_entrada FROM evento WHERE tipo = 0 ORDER BY id LIMIT 1"), 220.0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeleteDosDados,
                         ::testing::Values(DeleteCase{"silence", "silencio 5", 1}, DeleteCase{"stop", "", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Readings no UPS can give, sent by the simulator with valid checksums: none
// is stored, none raises an event, and each is counted by reason.
TEST(ImplausibleReadings, AreRefusedAndCountedByReason) {
    qeltest::UpsRig rig;
    rig.start_simulator({"--periodo", "0.2"});
    rig.start_server();
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    // The voltage last: the automatic minimum and maximum keep 60207 V for
    // ten seconds, and the first impossible measurement names the reason.
    for (const char* passo : {"carga 251", "carga 30", "temperatura 253", "temperatura 35", "tensao-entrada 60207",
                              "tensao-entrada auto", "quadro-aleatorio dados 20 30"}) {
        rig.send(passo);
        ASSERT_TRUE(rig.wait_simulator_note(passo));
        std::this_thread::sleep_for(700ms);
    }
    EXPECT_EQ(rig.stop_server(), 0);

    EXPECT_LE(rig.scalar("SELECT MAX(tensao_entrada) FROM evento"), 300.0);
    EXPECT_LE(rig.scalar("SELECT MAX(tensao_entrada_maxima) FROM evento"), 300.0);
    EXPECT_LE(rig.scalar("SELECT MAX(carga) FROM evento"), 200.0);
    EXPECT_LE(rig.scalar("SELECT MAX(temperatura) FROM evento"), 100.0);
    EXPECT_EQ(rig.event_types(), (std::vector<int>{2, 3}));
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM equipamento"), 1);

    const std::string err = rig.server_err();
    const auto resumo = err.find("Controller: leituras descartadas por valores impossíveis: ");
    ASSERT_NE(resumo, std::string::npos) << err;
    const std::string linha = err.substr(resumo, err.find('\n', resumo) - resumo);
    // About three readings a second for 0.7 s each, plus the random frames.
    for (const char* motivo : {"tensao_entrada", "carga", "temperatura"}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(linha, m, std::regex(std::string("[ ,]") + motivo + " ([0-9]+)")))
            << motivo << ": " << linha;
        EXPECT_GE(std::stoi(m[1]), 2) << motivo;
    }
    for (const char* campo : {"tensao_entrada", "carga", "temperatura"})
        EXPECT_EQ(occurrences(err, std::string("Controller: leitura descartada: ") + campo + " = "), 1)
            << campo << "\n"
            << err;
}

} // namespace
