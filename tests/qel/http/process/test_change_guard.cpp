// What a request that changes something needs, against the real server,
// with curl as the client (the tool of the attack: `curl -d delete=1`): each
// way a rightful client proves where it comes from, and no more than a few
// wrong passwords per client address. (Every way a change is refused is
// walked over the whole route table in test_route_gate.cpp.) Also the
// start-up duties that keep the accounts usable and private: plain
// passwords hashed, database files for their owner only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "curl_support.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

const std::string kServidor = qeltest::kServidorWeb;
const std::string kAdmin = "admin:tulpo";

using Resposta = qeltest::RespostaCurl;
using qeltest::Curl;
using qeltest::token_da_pagina;

class ServidorSemUps : public qeltest::UpsRig {
public:
    ServidorSemUps() {
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir() + "/web");
    }

    void iniciar(const std::string& config = "") {
        start_server(config);
        ASSERT_TRUE(qeltest::wait_for(
            [&] { return qeltest::servidor_web_responde("/public/stylesheet/qel.css"); },
            20s))
            << server_err();
        // Without a UPS the link writes why into the log at the start; the
        // tests count their own rows only.
        ASSERT_TRUE(qeltest::wait_for(
            [&] { return count("SELECT COUNT(*) FROM log WHERE mensagem LIKE 'Porta serial do nobreak%'") > 0; }))
            << server_err();
        sql("DELETE FROM log");
    }

    std::string banco() const { return data() + "/qelupsserver.dat"; }

    void sql(const std::string& comando) const {
        Connection db(banco());
        db.execute(comando);
    }

    // One row in each history: a reading, an event, a log line.
    void semear() const {
        sql("INSERT INTO evento (created_at, equipamento_id, tipo) VALUES ('20130201T090000', 1, 0);"
            "INSERT INTO evento (created_at, equipamento_id, tipo) VALUES ('20130201T090000', 1, 6);"
            "INSERT INTO log (created_at, mensagem) VALUES ('20130201T090000', 'Cliente desligado');");
    }

    int linhas(const std::string& where) const { return count("SELECT COUNT(*) FROM " + where); }

    Curl curl;
};

// ---------------------------------------------------------------------------
// Deletes that go through

struct CasoExclusao {
    const char* nome;
    const char* pagina;
    std::vector<std::string> args;  // curl options: credentials and headers
    int status;
};

// Each way a rightful client proves where it comes from.
TEST(ChangeGuard, LoggedInDeletesFromThisServersPagesGoThrough) {
    ServidorSemUps rig;
    rig.iniciar();
    const std::string token = token_da_pagina(rig.curl.pedir("/log", {}));
    const std::vector<CasoExclusao> casos = {
        {"Origin", "/log", {"-u", kAdmin, "-H", "Origin: " + kServidor, "-d", "delete=1"}, 200},
        {"Origin, host name in capitals", "/log",
         {"-u", kAdmin, "-H", "Origin: HTTP://127.0.0.1:2001", "-d", "delete=1"}, 200},
        {"Referer", "/log", {"-u", kAdmin, "-H", "Referer: " + kServidor + "/log?page=2", "-d", "delete=1"}, 200},
        {"token of its page", "/log", {"-u", kAdmin, "-d", "delete=1&token_alteracao=" + token}, 200},
        {"token of its page, URL-encoded", "/log",
         {"-u", kAdmin, "--data-urlencode", "delete=1", "--data-urlencode", "token_alteracao=" + token}, 200},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        rig.sql("INSERT INTO log (created_at, mensagem) VALUES ('20130201T090000', 'Cliente desligado')");
        ASSERT_EQ(rig.linhas("log"), 1);
        const Resposta r = rig.curl.pedir(c.pagina, c.args);
        EXPECT_EQ(r.status, c.status) << r.corpo;
        EXPECT_EQ(rig.linhas("log"), 0);
        EXPECT_NE(r.corpo.find("<h1>Log do Sistema</h1>"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Wrong passwords

TEST(ChangeGuard, WrongPasswordsLockTheirAddressOutForAWhile) {
    ServidorSemUps rig;
    // Three wrong ones lock out for one second.
    rig.iniciar("[login]\nfalhas = 3\nbloqueio = 1\n");
    rig.semear();
    const std::vector<std::string> da_pagina = {"-H", "Origin: " + kServidor, "-d", "delete=1"};
    auto apagar = [&](const std::string& credenciais, const std::string& ip = "127.0.0.1") {
        std::vector<std::string> args = {"-u", credenciais};
        args.insert(args.end(), da_pagina.begin(), da_pagina.end());
        return rig.curl.pedir("/log", args, ip);
    };
    for (int i = 0; i < 3; ++i) {
        const Resposta r = apagar("admin:errada" + std::to_string(i));
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.cabecalho("retry-after"), "") << "attempt " << i << " was checked";
    }
    // Now even the right password waits.
    const Resposta bloqueada = apagar(kAdmin);
    EXPECT_EQ(bloqueada.status, 401);
    EXPECT_EQ(bloqueada.cabecalho("retry-after"), "1");
    EXPECT_EQ(bloqueada.cabecalho("www-authenticate"), "Basic realm=\"QEL UPS Server\"");
    EXPECT_NE(bloqueada.corpo.find("<h1>Login bloqueado</h1>"), std::string::npos) << bloqueada.corpo;
    EXPECT_EQ(rig.linhas("log"), 1);

    // The rightful user at another computer is not held up...
    EXPECT_EQ(apagar(kAdmin, "127.0.0.2").status, 200);
    EXPECT_EQ(rig.linhas("log"), 0);

    // ...and the locked address gets in again once its lockout passed.
    rig.semear();
    int status = 0;
    EXPECT_TRUE(qeltest::wait_for([&] { return (status = apagar(kAdmin).status) == 200; }, 10s)) << status;
    EXPECT_EQ(rig.linhas("log"), 0);
}

// With "autentic.req" = "Y" the page login counts wrong passwords the same
// way, through the dispatcher's challenge.
TEST(ChangeGuard, PageLoginIsSlowedTooAndWantsBasic) {
    ServidorSemUps rig;
    rig.iniciar("[autentic]\nreq = Y\n[login]\nfalhas = 2\nbloqueio = 60\n");
    EXPECT_EQ(rig.curl.pedir("/", {"-u", kAdmin}).status, 200);
    EXPECT_EQ(rig.curl.pedir("/", {"-H", "Authorization: Bearer YWRtaW46dHVscG8="}).status, 401);
    EXPECT_EQ(rig.curl.pedir("/", {"-u", "admin:errada"}).status, 401);
    const Resposta bloqueada = rig.curl.pedir("/", {"-u", kAdmin});
    EXPECT_EQ(bloqueada.status, 401);
    EXPECT_EQ(bloqueada.cabecalho("www-authenticate"), "Basic realm=\"QEL UPS Server\"");
    const std::string espera = bloqueada.cabecalho("retry-after");
    ASSERT_FALSE(espera.empty());
    EXPECT_GE(std::stoi(espera), 58);
    EXPECT_LE(std::stoi(espera), 60);
    EXPECT_EQ(rig.curl.pedir("/", {"-u", kAdmin}, "127.0.0.2").status, 200);
}

// ---------------------------------------------------------------------------
// Start-up

// The recovery the README gives: a password written by hand in the clear
// into a stopped server's database logs in after the start. The start also
// takes group and other permissions off the database files, which are
// created for their owner only even with the daemon's umask of 0.
TEST(ChangeGuard, PasswordWrittenInTheClearLogsInAfterARestart) {
    const mode_t umask_antiga = ::umask(0);
    ServidorSemUps rig;
    rig.create_database_on_start();
    rig.iniciar("[autentic]\nreq = Y\n");
    // A write through the server, so its journal files exist.
    ASSERT_EQ(rig.curl.pedir("/log", {"-u", kAdmin, "-H", "Origin: " + kServidor, "-d", "delete=1"}).status, 200);
    struct stat st;
    for (const char* sufixo : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::stat((rig.banco() + sufixo).c_str(), &st), 0) << sufixo;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << sufixo;
    }
    ASSERT_EQ(rig.stop_server(), 0) << rig.server_err();

    qeltest::Process sqlite3({"/usr/bin/sqlite3", rig.banco(), "UPDATE usuario SET senha='nova' WHERE usuario='admin'"});
    ASSERT_EQ(sqlite3.wait(10s), 0) << sqlite3.err();
    ASSERT_EQ(::chmod(rig.banco().c_str(), 0644), 0);

    rig.iniciar("[autentic]\nreq = Y\n");
    EXPECT_EQ(rig.curl.pedir("/", {"-u", "admin:nova"}).status, 200);
    EXPECT_EQ(rig.curl.pedir("/", {"-u", kAdmin}).status, 401);
    ASSERT_EQ(::stat(rig.banco().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rig.linhas("usuario WHERE senha LIKE 'pbkdf2-sha256$%'"), 1);
    EXPECT_NE(rig.server_err().find("1 senha(s) gravada(s) em texto claro substituida(s) pelo hash"),
              std::string::npos)
        << rig.server_err();
    ::umask(umask_antiga);
}

} // namespace
