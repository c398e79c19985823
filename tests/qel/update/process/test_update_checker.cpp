// The update checker against a local stand-in for the update host: what a
// check concludes from each answer, the proxy, the generator behind the check
// delays, and the timer loop that keeps checking after failures.
#include "qel/update/update_checker.hpp"

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "qel/config/config.hpp"
#include "support/cerr_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::Drand48;
using QEL::UpdateChecker;
using QEL::Server::Config;

using qeltest::CerrCapture;
using qeltest::occurrences;

// Members build in declaration order: dir, then config (whose file lives in dir), then host; the
// constructor body then aims the config at the host on loopback.
class UpdateCheckerTest : public ::testing::Test {
protected:
    UpdateCheckerTest() {
        config.update_servidor_ = "127.0.0.1";
        config.update_porta_ = host.port();
    }

    qeltest::TempDir dir;
    Config config{dir.file("qelupsserver.cfg")};
    qeltest::UpdateHost host;
};

TEST(Drand48Test, DrawsWhatNrand48DrawsFromSeedOne) {
    Drand48 generator;
    // srand48(1): the state 0x1330E, low 16 bits first.
    unsigned short xsubi[3] = {0x330E, 0x0001, 0x0000};
    for (int i = 0; i < 1000; ++i) {
        // nrand48 returns a value in [0, 2^31), so dividing by 2147483648.0 gives the [0, 1)
        // double next() must match exactly.
        const double expected = static_cast<double>(::nrand48(xsubi)) / 2147483648.0;
        ASSERT_EQ(generator.next(), expected) << "draw " << i;
    }
}

TEST(Drand48Test, CheckDelaysAreTheSameAtEveryStart) {
    unsigned short xsubi[3] = {0x330E, 0x0001, 0x0000};
    Drand48 first, second;
    for (int i = 0; i < 3; ++i) {
        const double u = static_cast<double>(::nrand48(xsubi)) / 2147483648.0;
        // Each delay is floor(u * 86400) + 43200 seconds; for example, u = 0.5 gives 43200 + 43200
        // = 86400 s, so every delay lies in 12 h to just under 36 h.
        const int expected = static_cast<int>(u * 86400) + 43200;
        const int delay = UpdateChecker::next_delay_seconds(first);
        EXPECT_EQ(delay, expected) << "delay " << i;
        // A second generator repeats the first one's delays, so a restart never changes the
        // schedule.
        EXPECT_EQ(UpdateChecker::next_delay_seconds(second), delay) << "delay " << i;
        EXPECT_GE(delay, 12 * 3600);
        EXPECT_LT(delay, 36 * 3600);
    }
}

TEST_F(UpdateCheckerTest, EachAnswerLeadsToItsOutcome) {
    // One checker through a sequence, since a failed check keeps what the
    // previous good one found.
    struct Step {
        int status;
        const char* body;
        bool succeeded;
        bool needed;
        const char* notes;
        const char* line;  // on standard error
    } steps[] = {
        {200, "QELVER 31\n", true, false, "", "Software atualizado\n"},
        {200, "QELVER 32\nCorre\xe7\xf5" "es <b>importantes</b>\n", true, true,
         "\nCorre\xe7\xf5" "es <b>importantes</b>\n", "Atualizacao necessaria (atual=31, nova=32)\n"},
        // A failure clears only "succeeded": the offer found before stays.
        {404, "QELVER 33\n", false, true, "\nCorre\xe7\xf5" "es <b>importantes</b>\n",
         "UpdateChecker::do_check() error: 404\n"},
        {200, "OUTRA 33\n", false, true, "\nCorre\xe7\xf5" "es <b>importantes</b>\n",
         "UpdateChecker::do_check() error: 200\n"},
        // An older number is no update: the offer and its notes go.
        {200, "QELVER 12 notas antigas", true, false, "",
         "Versao do site mais antiga que a instalada (atual=31, site=12); nada a atualizar\n"},
        {200, "QELVER 31 qualquer coisa", true, false, "", "Software atualizado\n"},
        // No number: not a check file (it must not offer "version 0").
        {200, "QELVER\n", false, false, "", "UpdateChecker::do_check() error: 200\n"},
        {200, "QELVER trinta", false, false, "", "UpdateChecker::do_check() error: 200\n"},
        {500, "", false, false, "", "UpdateChecker::do_check() error: 500\n"},
    };
    // A single checker runs every step, so each expected state includes what earlier steps left
    // behind.
    UpdateChecker checker(config);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        host.answer(step.status, step.body);
        // A new capture for each step keeps one check's output apart from the others.
        CerrCapture err;
        // HTTP errors and unreadable bodies end in a report on standard error, not an exception.
        ASSERT_NO_THROW(checker.do_check());
        const auto estado = checker.estado();
        EXPECT_EQ(estado.check_succeeded, step.succeeded);
        EXPECT_EQ(estado.update_needed, step.needed);
        EXPECT_EQ(estado.release_notes, step.notes);
        EXPECT_NE(err.text().find(step.line), std::string::npos) << err.text();
        // Every check's output starts with the installed version, 31, against which the site's
        // number is compared.
        EXPECT_EQ(err.text().find("Versão Atual:31\n"), 0u) << err.text();
    }
    // Exactly one request per step, each for the check path.
    EXPECT_EQ(host.requests(), sizeof steps / sizeof steps[0]);
    for (const auto& target : host.targets()) EXPECT_EQ(target, UpdateChecker::check_path);
}

TEST_F(UpdateCheckerTest, GoodCheckWritesTheWebsiteVersionTwice) {
    host.answer(200, "QELVER 40 nova");
    UpdateChecker checker(config);
    CerrCapture err;
    checker.do_check();
    EXPECT_EQ(occurrences(err.text(), "Versão Website: 40\n"), 2) << err.text();
    EXPECT_NE(err.text().find("Caminho para verificar atualização: /downloads/webupdate/qelups_check_win_dbg.txt\n"),
              std::string::npos);
    EXPECT_NE(err.text().find("Caminho para binario da atualização: /downloads/webupdate/qelups_setup_dbg.exe\n"),
              std::string::npos);
    // The notes are everything after the number, leading space or newline included.
    EXPECT_EQ(checker.release_notes(), " nova");
}

TEST_F(UpdateCheckerTest, UnreachableHostThrowsAndKeepsTheOutcome) {
    host.answer(200, "QELVER 32\nnotas");
    UpdateChecker checker(config);
    checker.do_check();
    // The config is changed after construction and the next check still uses it.
    config.update_porta_ = 1;  // nothing listens there
    // Unlike an HTTP error, a failed connection escapes do_check as an exception and leaves the
    // earlier outcome intact.
    EXPECT_THROW(checker.do_check(), Poco::Exception);
    EXPECT_TRUE(checker.check_succeeded());
    EXPECT_TRUE(checker.update_needed());
    EXPECT_EQ(checker.release_notes(), "\nnotas");
}

TEST_F(UpdateCheckerTest, ConfiguredProxyCarriesTheRequest) {
    // A name under .invalid never resolves, so a successful check must have gone through the proxy
    // at the local host.
    config.update_servidor_ = "atualizacao.invalid";
    config.update_porta_ = 80;
    config.proxy_servidor_ = "127.0.0.1";
    config.proxy_porta_ = host.port();
    host.answer(200, "QELVER 31");
    UpdateChecker checker(config);
    checker.do_check();
    EXPECT_TRUE(checker.check_succeeded());
    ASSERT_EQ(host.requests(), 1u);
    // A proxy gets the absolute form of the target.
    const std::string target = host.targets()[0];
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(target.rfind("http://atualizacao.invalid", 0), 0u) << target;
    EXPECT_EQ(target.substr(target.size() - std::string(UpdateChecker::check_path).size()),
              UpdateChecker::check_path);
}

TEST_F(UpdateCheckerTest, TimerWaitsTheFirstDelayThenKeepsChecking) {
    host.answer(200, "QELVER 32\nnotas");
    // Drawn delays of 43 to 130 ms instead of hours.
    UpdateChecker checker(config, UpdateChecker::Schedule{800ms, 1us});
    EXPECT_FALSE(checker.check_succeeded());
    checker.start_check();
    checker.start_check();  // already running: nothing more
    std::this_thread::sleep_for(300ms);
    // At 300 ms the 800 ms first delay has not yet run out.
    EXPECT_EQ(host.requests(), 0u);
    // Four requests show the loop going on after the first check.
    EXPECT_TRUE(qeltest::wait_for([&] { return host.requests() >= 4; }, 20s)) << host.requests();
    EXPECT_TRUE(checker.check_succeeded());
    EXPECT_TRUE(checker.update_needed());
    EXPECT_EQ(checker.release_notes(), "\nnotas");
}

TEST_F(UpdateCheckerTest, FailedChecksAreReportedAndDoNotStopTheLoop) {
    config.update_porta_ = 1;  // nothing listens there
    CerrCapture err;
    {
        // With a 10 ms first delay and later gaps under 130 ms, 1500 ms leaves room for many
        // failed attempts, of which at least 3 must be reported.
        UpdateChecker checker(config, UpdateChecker::Schedule{10ms, 1us});
        checker.start_check();
        std::this_thread::sleep_for(1500ms);
    }  // joined: the capture is no longer written to
    EXPECT_GE(occurrences(err.text(), "UpdateChecker::update_timer_timeout(): "), 3) << err.text();
}

TEST_F(UpdateCheckerTest, DestructionDoesNotWaitForTheNextCheck) {
    const auto start = std::chrono::steady_clock::now();
    {
        UpdateChecker checker(config);  // first check 10 s away
        checker.start_check();
        std::this_thread::sleep_for(100ms);
    }
    // Under 2 s means the destructor cut the 10 s wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(host.requests(), 0u);
}

TEST_F(UpdateCheckerTest, TheEnvironmentMayShortenTheFirstDelayOnly) {
    host.answer(200, "QELVER 31\n");
    const struct {
        const char* valor;
        bool logo;           // the first check within a second
        const char* aviso;   // on standard error at construction, if any
    } cases[] = {
        {"0", true, ""},
        {"300", true, ""},
        {"", false, ""},
        {"-1", false, "QELUPS_UPDATE_FIRST_DELAY_MS invalido (-1)"},
        {"300ms", false, "QELUPS_UPDATE_FIRST_DELAY_MS invalido (300ms)"},
        {"86400001", false, "QELUPS_UPDATE_FIRST_DELAY_MS invalido (86400001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("QELUPS_UPDATE_FIRST_DELAY_MS=") + c.valor);
        // The host counts requests across all cases, so each case compares against the count taken
        // before it.
        const std::size_t antes = host.requests();
        ::setenv("QELUPS_UPDATE_FIRST_DELAY_MS", c.valor, 1);
        CerrCapture err;
        {
            UpdateChecker checker(config);
            ::unsetenv("QELUPS_UPDATE_FIRST_DELAY_MS");
            checker.start_check();
            // "0" and "300" bring the first check within a second. An empty value keeps the
            // default delay without a warning. "86400001" is one more than the 86400000 ms in a
            // day and is refused, like a negative number or a value with units.
            EXPECT_EQ(qeltest::wait_for([&] { return host.requests() > antes; }, 1s), c.logo);
        }
        if (*c.aviso)
            EXPECT_NE(err.text().find(c.aviso), std::string::npos) << err.text();
        else
            EXPECT_EQ(err.text().find("QELUPS_UPDATE_FIRST_DELAY_MS"), std::string::npos) << err.text();
    }
}

} // namespace

namespace {

// A default file names only a placeholder host: no check runs (each would
// be a DNS error), and the start says once that checking is off.
TEST(UpdateCheckerOff, WithoutAnUpdateHostNothingIsAskedAndThatIsSaidOnce) {
    for (const char* servidor : {Config::default_update_servidor, ""}) {
        SCOPED_TRACE(std::string("update.servidor = \"") + servidor + "\"");
        qeltest::TempDir dir;
        Config config(dir.file("qelupsserver.cfg"));
        config.update_servidor_ = servidor;
        CerrCapture err;
        {
            // The fast schedule would fire many times in 1500 ms if any loop ran, so no timer
            // report means no check was even attempted.
            UpdateChecker checker(config, UpdateChecker::Schedule{10ms, 1us});
            checker.start_check();
            checker.start_check();
            std::this_thread::sleep_for(1500ms);
            EXPECT_FALSE(checker.check_succeeded());
        }
        // Once, even though start_check is called twice.
        EXPECT_EQ(occurrences(err.text(), "UpdateChecker: verificação de atualizações desligada: nenhum servidor de "
                                          "atualização configurado"),
                  1)
            << err.text();
        // The notice names the configuration file that left checking off.
        EXPECT_NE(err.text().find(dir.file("qelupsserver.cfg")), std::string::npos) << err.text();
        EXPECT_EQ(occurrences(err.text(), "update_timer_timeout"), 0) << err.text();
    }
}

} // namespace
