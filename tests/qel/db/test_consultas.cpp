// The web pages' read-only connections: lent one at a time, never writing,
// and at the lower priority only while lent.
#include "qel/db/mapper/consultas.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/model/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::DB::Consultas;
using Torvi::DB::Adapters::SQLite::Connection;

int nice_desta_thread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

class ConsultasTest : public ::testing::Test {
protected:
    ConsultasTest() : writer_(dir_.file("db.dat")) {
        writer_.execute(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE log (id INTEGER PRIMARY KEY, created_at DATETIME, mensagem TEXT);"
            "INSERT INTO log (created_at, mensagem) VALUES ('20240101T000000', 'um');");
    }

    qeltest::TempDir dir_;
    Connection writer_;
};

TEST_F(ConsultasTest, LeasesReadWhatTheWriterCommitted) {
    Consultas consultas(dir_.file("db.dat"), 2);
    std::vector<QEL::DB::Model::Log> linhas;
    consultas.emprestar()->load(linhas);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].mensagem.value(), "um");
    writer_.execute("INSERT INTO log (created_at, mensagem) VALUES ('20240101T000001', 'dois');");
    linhas.clear();
    consultas.emprestar()->load(linhas);
    EXPECT_EQ(linhas.size(), 2u);
}

TEST_F(ConsultasTest, LeasesNeverWrite) {
    Consultas consultas(dir_.file("db.dat"), 1);
    auto leitura = consultas.emprestar();
    EXPECT_THROW(leitura->execute("DELETE FROM log"), Torvi::DB::Adapters::SQLite::Exception);
    QEL::DB::Model::Log novo;
    novo.mensagem = "tres";
    EXPECT_THROW(leitura->dump(novo), std::exception);
    auto contagem = writer_.create_statement("SELECT COUNT(*) FROM log");
    ASSERT_TRUE(contagem.step());
    EXPECT_EQ(std::any_cast<int>(contagem.columns()[std::size_t(0)].value), 1);
}

// Each lease has a connection to itself; when all are lent the next one
// waits for a return.
TEST_F(ConsultasTest, AllLentMeansWaitingForAReturn) {
    Consultas consultas(dir_.file("db.dat"), 2);
    std::optional<Consultas::Emprestimo> a(consultas.emprestar());
    std::optional<Consultas::Emprestimo> b(consultas.emprestar());
    EXPECT_NE(&**a, &**b);
    auto terceira = std::async(std::launch::async, [&] {
        auto c = consultas.emprestar();
        return &*c;
    });
    EXPECT_EQ(terceira.wait_for(200ms), std::future_status::timeout) << "a third lease while two are out";
    QEL::DB::BasicORMapper* devolvido = &**b;
    b.reset();
    ASSERT_EQ(terceira.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(terceira.get(), devolvido);
}

// While lent, the thread yields the processor; afterwards it has its own
// priority back (it may take locks the UPS link needs). Where the process
// may not raise a priority again, nothing changes.
TEST_F(ConsultasTest, PriorityIsLowOnlyWhileLent) {
    Consultas consultas(dir_.file("db.dat"), 1);
    std::async(std::launch::async, [&] {
        // Run under `nice`, the thread starts at the lent niceness or above:
        // root brings it back to 0 so the change shows; anyone else cannot.
        if (nice_desta_thread() >= Consultas::niceness) {
            if (::geteuid() != 0) {
                GTEST_SKIP() << "already at niceness " << nice_desta_thread();
            }
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 0), 0);
        }
        const int antes = nice_desta_thread();
        ASSERT_LT(antes, Consultas::niceness);
        {
            auto leitura = consultas.emprestar();
            if (::geteuid() == 0) {
                EXPECT_EQ(nice_desta_thread(), Consultas::niceness);
            }
            std::vector<QEL::DB::Model::Log> linhas;
            leitura->load(linhas);
        }
        EXPECT_EQ(nice_desta_thread(), antes);
    }).get();
}

// A pause (for a checkpoint that lets the log start over) waits for the
// leases out, and leases asked for during it wait for its end.
TEST_F(ConsultasTest, APauseWaitsForTheLeasesOutAndHoldsNewOnes) {
    Consultas consultas(dir_.file("db.dat"), 2);
    std::optional<Consultas::Emprestimo> emprestada(consultas.emprestar());
    std::atomic<bool> dentro{false};
    std::promise<void> liberar;
    auto pausa = std::async(std::launch::async, [&] {
        consultas.sem_emprestimos([&] {
            dentro = true;
            liberar.get_future().wait();
        });
    });
    EXPECT_EQ(pausa.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(dentro) << "the pause ran while a lease was out";
    emprestada.reset();
    ASSERT_TRUE(qeltest::wait_for([&] { return dentro.load(); }, 10s));

    auto nova = std::async(std::launch::async, [&] { consultas.emprestar(); });
    EXPECT_EQ(nova.wait_for(200ms), std::future_status::timeout) << "a lease during the pause";
    liberar.set_value();
    EXPECT_EQ(pausa.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(nova.wait_for(10s), std::future_status::ready);
}

TEST_F(ConsultasTest, NoConnectionsIsAnError) {
    EXPECT_THROW(Consultas(dir_.file("db.dat"), 0), std::invalid_argument);
}

} // namespace
