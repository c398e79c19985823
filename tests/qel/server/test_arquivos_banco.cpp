// The database and its journal files are for their owner only, whatever the
// umask: the daemon runs with umask 0.
#include "qel/server/arquivos_banco.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/server/database.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/exception.hpp"

namespace {

// Permission bits of a file; -1 when it does not exist.
int modo(const std::string& caminho) {
    struct stat st;
    return ::stat(caminho.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask for one test and puts the old one back.
class ComUmask : public ::testing::Test {
protected:
    void SetUp() override { antiga_ = ::umask(0); }
    void TearDown() override { ::umask(antiga_); }

    qeltest::TempDir dir_;
    std::string banco_ = dir_.file("qelupsserver.dat");

private:
    mode_t antiga_ = 0;
};

TEST_F(ComUmask, NewDatabaseAndItsJournalFilesAreForTheOwnerOnly) {
    QEL::Server::Database db(banco_);
    // A write, so the write-ahead log and its index exist.
    db.mapper().execute("INSERT INTO log (created_at, mensagem) VALUES ('20130201T090000', 'teste')");
    ASSERT_NE(modo(banco_ + "-wal"), -1);
    ASSERT_NE(modo(banco_ + "-shm"), -1);
    for (const char* sufixo : {"", "-wal", "-shm"}) EXPECT_EQ(modo(banco_ + sufixo), 0600) << sufixo;
}

TEST_F(ComUmask, WiderModesLeftFromBeforeAreTightened) {
    { QEL::Server::Database criado(banco_); }
    struct Case {
        const char* sufixo;
        int antes;
        int depois;
    } cases[] = {
        {"", 0666, 0600},
        {"-wal", 0644, 0600},
        {"-shm", 0640, 0600},
        {"-journal", 0604, 0600},
    };
    for (const auto& c : cases) {
        if (modo(banco_ + c.sufixo) == -1) qeltest::write_file(banco_ + c.sufixo, "");
        ASSERT_EQ(::chmod((banco_ + c.sufixo).c_str(), c.antes), 0);
    }
    QEL::Server::restringir_arquivos_banco(banco_);
    for (const auto& c : cases) EXPECT_EQ(modo(banco_ + c.sufixo), c.depois) << c.sufixo;
}

TEST_F(ComUmask, OwnerOnlyModesAreKeptAsTheyAre) {
    qeltest::write_file(banco_, "");
    ASSERT_EQ(::chmod(banco_.c_str(), 0400), 0);
    QEL::Server::restringir_arquivos_banco(banco_);
    EXPECT_EQ(modo(banco_), 0400);
}

TEST_F(ComUmask, ADatabaseThatCannotBeCreatedIsReportedWithItsPath) {
    const std::string sem_diretorio = dir_.file("nao/existe/qelupsserver.dat");
    try {
        QEL::Server::restringir_arquivos_banco(sem_diretorio);
        FAIL() << "no exception";
    } catch (const Torvi::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Banco de dados: nao foi possivel criar " + sem_diretorio +
                      ": No such file or directory. Verifique o diretorio de dados e suas permissoes.");
    }
}

} // namespace
