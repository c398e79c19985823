#ifndef QEL_BENCH_LATENCIA_HPP
#define QEL_BENCH_LATENCIA_HPP

// The pieces of the whole-system latency benchmarks: the frames the UPS on
// the pseudo-terminal sends (support/pty_ups.hpp plays it), an observer of
// what the server side did (from its signals), and the figures.

#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "support/pty_ups.hpp"
#include "support/ups_de_teste.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace QEL {
namespace Bench {

using Clock = std::chrono::steady_clock;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Types::TipoEvento;
using qeltest::PtyUps;
using namespace std::chrono_literals;

// A failed precondition of the measurement: reported once, and the program
// ends with status 1 after its objects are torn down.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The mains-failure data frame every latency benchmark sends: a state change
// when the flag flips, a frame folded into the run otherwise.
inline Bytes dados20(bool rede_em_falha, std::uint8_t tensao)
{
    return qeltest::frame(qeltest::dados20_rede(rede_em_falha, false, tensao));
}

// ---- What the server side did, seen from its signals --------------------------

class Observer {
public:
    struct Evento {
        TipoEvento tipo;
        Clock::time_point at;
    };

    // On the engine's thread, under the controller's mutex.
    void on_evento(TipoEvento tipo)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        eventos_.push_back({tipo, now});
        changed_.notify_all();
    }

    // On the engine's thread, after the controller's handler returned.
    void on_dados()
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        ++dados_;
        dados_at_ = now;
        changed_.notify_all();
    }

    std::size_t eventos() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return eventos_.size();
    }

    // The types of every event so far, for a report of what went wrong.
    std::string tipos() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const auto& e : eventos_)
            text += (text.empty() ? "" : " ") + std::to_string(e.tipo);
        return text;
    }

    Evento evento(std::size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return eventos_.at(i);
    }

    // Waits for the nth event (counting from 1) and returns it.
    Evento wait_evento(std::size_t n, Clock::duration timeout, const char* what) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return eventos_.size() >= n; }))
            throw SetupError(std::string("no evento_signal within ") + seconds(timeout) + " s (" + what + ")");
        return eventos_[n - 1];
    }

    // Waits until n data packets were handled; the time the last one was.
    Clock::time_point wait_dados(std::size_t n, Clock::duration timeout) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return dados_ >= n; }))
            throw SetupError("data packet " + std::to_string(n) + " not handled within " + seconds(timeout) + " s");
        return dados_at_;
    }

private:
    static std::string seconds(Clock::duration d)
    {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Evento> eventos_;
    std::size_t dados_ = 0;
    Clock::time_point dados_at_;
};

// ---- Figures ------------------------------------------------------------------

inline double percentile(const std::vector<double>& sorted, double p)
{
    // Nearest rank.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

inline double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }


inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

struct Row {
    std::string name;
    std::vector<double> us; // microseconds
};

inline void print_table(std::vector<Row> rows)
{
    std::printf("%-40s %6s %10s %10s %10s %10s\n", "latency after the last byte (us)", "n", "median", "p90", "p99",
                "max");
    for (Row& row : rows) {
        std::sort(row.us.begin(), row.us.end());
        std::printf("%-40s %6zu %10.0f %10.0f %10.0f %10.0f\n", row.name.c_str(), row.us.size(),
                    percentile(row.us, 0.5), percentile(row.us, 0.9), percentile(row.us, 0.99), row.us.back());
    }
}

// ---- The measurement --------------------------------------------------------

// How frames go out, and what the line has seen so far.
struct Linha {
    bool whole_frame = false;                 // else the last byte alone
    std::chrono::milliseconds gap{0};         // pause before each frame
    bool em_falha = false;                    // mains-failure flag of the last frame
    std::size_t dados = 0;                    // data frames handled so far
};

struct Medidas {
    std::vector<double> change_signal;  // state change -> evento_signal (us)
    std::vector<double> change_handled; // state change -> packet handled (us)
    std::vector<double> merge_handled;  // no change -> packet handled (us)
};

inline Clock::time_point enviar(PtyUps& ups, const Linha& linha, const Bytes& frame)
{
    if (linha.gap.count() > 0)
        std::this_thread::sleep_for(linha.gap);
    return ups.send_frame(frame, linha.whole_frame);
}

// After the identification: the first data frame, which opens the first
// run and raises no event.
inline void abrir_corrida(PtyUps& ups, const Observer& observer, Linha& linha)
{
    const std::size_t eventos = observer.eventos();
    enviar(ups, linha, dados20(linha.em_falha, 220));
    observer.wait_dados(++linha.dados, 2s);
    if (observer.eventos() != eventos)
        throw SetupError("the first data frame raised an event");
}

// One frame without change, as a UPS streams them: keeps the link from
// declaring the device silent while nothing is being measured.
inline void manter(PtyUps& ups, const Observer& observer, Linha& linha)
{
    ups.send_frame(dados20(linha.em_falha, 220), linha.whole_frame);
    observer.wait_dados(++linha.dados, 60s);
}

// `aquecimento` + `ciclos` cycles, each a frame that flips the mains-failure
// flag (one event of type 6 or 5, a run closed and one opened) and then a
// frame without change (folded into the run in memory); the cycles after
// the warm-up are measured. Each frame goes only once the previous one was
// handled, so every measurement stands alone.
inline void alternar(PtyUps& ups, const Observer& observer, Linha& linha, int aquecimento, int ciclos,
                     Medidas& medidas)
{
    for (int i = 0; i < aquecimento + ciclos; ++i) {
        const bool counted = i >= aquecimento;

        linha.em_falha = !linha.em_falha;
        const std::size_t eventos = observer.eventos();
        Clock::time_point sent = enviar(ups, linha, dados20(linha.em_falha, 220));
        const Observer::Evento evento = observer.wait_evento(eventos + 1, 60s, "state change");
        const Clock::time_point handled = observer.wait_dados(++linha.dados, 60s);
        const TipoEvento expected = linha.em_falha ? QEL::UPS::Types::FALHA_REDE : QEL::UPS::Types::REDE_OK;
        if (evento.tipo != expected || observer.eventos() != eventos + 1)
            throw SetupError("a mains-failure toggle did not raise exactly one event of type " +
                             std::to_string(expected) + " (events so far: " + observer.tipos() + ")");
        if (counted) {
            medidas.change_signal.push_back(micros(evento.at - sent));
            medidas.change_handled.push_back(micros(handled - sent));
        }

        sent = enviar(ups, linha, dados20(linha.em_falha, static_cast<std::uint8_t>(218 + i % 5)));
        const Clock::time_point merged = observer.wait_dados(++linha.dados, 60s);
        if (observer.eventos() != eventos + 1)
            throw SetupError("a frame without change raised an event");
        if (counted)
            medidas.merge_handled.push_back(micros(merged - sent));
    }
}

} // namespace Bench
} // namespace QEL

#endif
