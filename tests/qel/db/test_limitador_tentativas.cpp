/*
 * Drives the per-address login limiter with a clock the test moves by hand, and checks which
 * attempts are accepted, refused or held back, and how long each wait is. Each parameterised
 * sequence sets the rules, then feeds attempts one at a time. Before each attempt it advances the
 * clock, and it counts how often the password check runs. Separate tests cover attempts nested
 * inside a running check, a check that throws, a table that fills up, and settings given out of
 * range.
 */
#include "qel/db/model/limitador_tentativas.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using QEL::DB::Model::LimitadorTentativas;
using Desfecho = LimitadorTentativas::Desfecho;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
struct Relogio {
    // Starts at a fixed point so every run sees the same times; only the amounts added by each
    // step affect the outcomes.
    Clock::time_point agora = Clock::time_point() + 1000h;
    // The returned function reads this object through the captured pointer. The Relogio must
    // therefore outlive the limiter built with it and must not be moved, and each change to agora
    // is seen on the limiter's next read.
    LimitadorTentativas::Relogio funcao() {
        return [this] { return agora; };
    }
};

// The forgetting time is fixed at 600 s, so the quiet-address cases below depend on that number;
// other fields keep their defaults.
LimitadorTentativas::Regras regras(int falhas, std::chrono::seconds bloqueio, std::chrono::seconds maximo) {
    LimitadorTentativas::Regras r;
    r.falhas_ate_bloqueio = falhas;
    r.bloqueio = bloqueio;
    r.bloqueio_maximo = maximo;
    r.esquecimento = 600s;
    return r;
}

// One attempt of a sequence: after `antes` more on the clock, from
// `endereco`, with the right password or not, and what must come of it.
struct Passo {
    Clock::duration antes;
    const char* endereco;
    bool certa;
    Desfecho desfecho;
    std::chrono::seconds espera;  // when bloqueado
};

struct Sequencia {
    const char* nome;
    LimitadorTentativas::Regras regras;
    std::vector<Passo> passos;
};

// Lets the test framework name a failing case by its description instead of dumping the struct's
// bytes.
void PrintTo(const Sequencia& s, std::ostream* os) { *os << s.nome; }

constexpr auto ok = Desfecho::aceito;
constexpr auto nao = Desfecho::recusado;
constexpr auto espera = Desfecho::bloqueado;
const char* const A = "10.0.0.1";
const char* const B = "10.0.0.2";

class Sequencias : public ::testing::TestWithParam<Sequencia> {};

TEST_P(Sequencias, GiveTheExpectedOutcomes) {
    Relogio relogio;
    LimitadorTentativas limitador(GetParam().regras, relogio.funcao());
    int i = 0;
    for (const Passo& p : GetParam().passos) {
        relogio.agora += p.antes;
        // Reset on every step, so a checked attempt must run the check exactly once and a held
        // attempt must never run it.
        int conferidas = 0;
        const auto r = limitador.tentar(p.endereco, [&] {
            ++conferidas;
            return p.certa;
        });
        EXPECT_EQ(r.desfecho, p.desfecho) << "step " << i;
        // Any outcome other than bloqueado must report a zero wait, whatever the step lists.
        EXPECT_EQ(r.espera, p.desfecho == espera ? p.espera : 0s) << "step " << i;
        // A locked-out attempt never reaches the password check.
        EXPECT_EQ(conferidas, p.desfecho == espera ? 0 : 1) << "step " << i;
        ++i;
    }
}

// Worked traces. With three failures to lock, the third wrong login is still refused and the next
// attempt waits 30 s. After 29 s, 1 s is left, and 500 ms later the remaining half second still
// reads as 1 s. With two failures, 10 s and a 35 s maximum, the wrong login just after the block
// is checked and doubles the next block to 20 s, then 40 s cut to 35 s. In the last case the retry
// comes 400 s after the 300 s block ended, inside the 600 s forgetting time, so the block doubles
// to 600 s.
INSTANTIATE_TEST_SUITE_P(
    Casos, Sequencias,
    ::testing::Values(
        Sequencia{"the Nth wrong login locks; even the right one waits until it passes",
                  regras(3, 30s, 300s),
                  {{0s, A, false, nao, 0s},
                   {1s, A, false, nao, 0s},
                   {1s, A, false, nao, 0s},
                   {0s, A, true, espera, 30s},
                   {29s, A, true, espera, 1s},
                   {500ms, A, true, espera, 1s},  // rounded up, never 0
                   {500ms, A, true, ok, 0s}}},
        Sequencia{"each wrong login after a lockout doubles it, up to the maximum",
                  regras(2, 10s, 35s),
                  {{0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, espera, 10s},
                   {10s, A, false, nao, 0s},  // checked, wrong: 20 s now
                   {0s, A, true, espera, 20s},
                   {20s, A, false, nao, 0s},  // 40 s, capped at 35
                   {0s, A, false, espera, 35s},
                   {35s, A, false, nao, 0s},
                   {0s, A, false, espera, 35s}}},
        Sequencia{"a right login clears the count",
                  regras(3, 30s, 300s),
                  {{0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, true, ok, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, espera, 30s}}},
        Sequencia{"a right login after a lockout starts afresh",
                  regras(2, 10s, 300s),
                  {{0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {10s, A, true, ok, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, espera, 10s}}},
        Sequencia{"another address is never held up",
                  regras(2, 60s, 300s),
                  {{0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, true, espera, 60s},
                   {0s, B, true, ok, 0s},
                   {0s, B, false, nao, 0s},
                   {0s, A, true, espera, 60s}}},
        Sequencia{"a quiet address is forgotten",
                  regras(3, 30s, 300s),
                  {{0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {600s, A, false, nao, 0s},  // the count began anew
                   {0s, A, false, nao, 0s},
                   {0s, A, false, nao, 0s},
                   {0s, A, false, espera, 30s}}},
        Sequencia{"forgetting counts from the end of the lockout",
                  regras(1, 300s, 1000s),
                  {{0s, A, false, nao, 0s},
                   // 400 s after the lockout ended: still known, so the
                   // next lockout is the doubled one.
                   {700s, A, false, nao, 0s},
                   {0s, A, true, espera, 600s}}}));

TEST(LimitadorTentativas, ParallelAttemptsGetNoMoreGuessesThanASequence) {
    Relogio relogio;
    LimitadorTentativas limitador(regras(2, 30s, 300s), relogio.funcao());
    std::vector<Desfecho> internos;
    // While one check is under way, the address may start one more (two
    // allowed); a third waits.
    const auto externo = limitador.tentar(A, [&] {
        // The innermost attempt pushes first, so the expected list holds its espera before the
        // middle attempt's nao.
        internos.push_back(limitador.tentar(A, [&] {
            internos.push_back(limitador.tentar(A, [] { return true; }).desfecho);
            return false;
        }).desfecho);
        return false;
    });
    // Of three nested attempts, only the outer two reach their checks; both answer wrong, which
    // makes two failures.
    EXPECT_EQ(externo.desfecho, nao);
    EXPECT_EQ(internos, (std::vector<Desfecho>{espera, nao}));
    // Two wrong ones: locked.
    EXPECT_EQ(limitador.tentar(A, [] { return true; }).desfecho, espera);

    // Past a lockout, one attempt at a time.
    relogio.agora += 30s;
    Desfecho interno{};
    EXPECT_EQ(limitador
                  .tentar(A,
                          [&] {
                              // Runs while the outer check is still under way; past a lockout only
                              // one attempt may be in flight, so this one is held.
                              interno = limitador.tentar(A, [] { return true; }).desfecho;
                              return true;
                          })
                  .desfecho,
              ok);
    EXPECT_EQ(interno, espera);
}

TEST(LimitadorTentativas, ACheckThatThrowsCountsAsNoAttempt) {
    Relogio relogio;
    LimitadorTentativas limitador(regras(1, 30s, 300s), relogio.funcao());
    // Each throw leaves through tentar. With one failure enough to lock, a throw counted as a
    // failure would make the final attempt wait.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(limitador.tentar(A, []() -> bool { throw std::runtime_error("banco fora do ar"); }),
                     std::runtime_error);
    EXPECT_EQ(limitador.tentar(A, [] { return true; }).desfecho, ok);
}

TEST(LimitadorTentativas, AFullTableDropsTheQuietestAddress) {
    Relogio relogio;
    auto r = regras(1, 30s, 300s);
    r.enderecos_maximos = 2;
    LimitadorTentativas limitador(r, relogio.funcao());
    EXPECT_EQ(limitador.tentar(A, [] { return false; }).desfecho, nao);
    // The clock moves between attempts so each address has a distinct last activity, and A is the
    // oldest when the third address arrives.
    relogio.agora += 1s;
    EXPECT_EQ(limitador.tentar(B, [] { return false; }).desfecho, nao);
    relogio.agora += 1s;
    EXPECT_EQ(limitador.tentar("10.0.0.3", [] { return false; }).desfecho, nao);
    // A, the quietest, was dropped to make room; B is still locked.
    EXPECT_EQ(limitador.tentar(B, [] { return true; }).desfecho, espera);
    // Accepted because A's record, lockout included, was removed to make room.
    EXPECT_EQ(limitador.tentar(A, [] { return true; }).desfecho, ok);
}

TEST(LimitadorTentativas, SettingsOutOfRangeAreBroughtIn) {
    Relogio relogio;
    // Zero failures, block and maximum are each raised to their lowest accepted value, which
    // regras() reads back.
    LimitadorTentativas limitador(regras(0, 0s, 0s), relogio.funcao());
    EXPECT_EQ(limitador.regras().falhas_ate_bloqueio, 1);
    EXPECT_EQ(limitador.regras().bloqueio, 1s);
    EXPECT_EQ(limitador.regras().bloqueio_maximo, 1s);
    // After clamping, a single wrong login locks for 1 s.
    EXPECT_EQ(limitador.tentar(A, [] { return false; }).desfecho, nao);
    const auto r = limitador.tentar(A, [] { return true; });
    EXPECT_EQ(r.desfecho, espera);
    EXPECT_EQ(r.espera, 1s);
}

} // namespace
