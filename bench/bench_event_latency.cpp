// Whole-system latency of the UPS link: from the moment the last byte of a
// data frame is written into a pseudo-terminal until the server has acted on
// it. The server side is built as the server builds it: a port finder on the
// pty slave, connected to a device controller over a migrated SQLite file.
// This program plays the UPS on the pty master: it answers the
// identification request with a generation-20 response, then sends
// generation-20 data frames whose mains-failure flag toggles, each raising a
// state change, with one frame without change after each of them.
//
// Rows reported:
//   state change -> evento_signal: last byte written until a listener of
//       evento_signal is called (the event row is already committed then);
//   state change -> packet handled and no change -> packet handled: last
//       byte written until a listener connected to the link after the
//       controller is called, i.e. the controller's handler has returned.
//
// Each frame is sent only once the previous one was handled, so every
// measurement is isolated. By default the frame's last byte is written on its
// own, after the engine has read the rest, as on a real line where bytes
// arrive 4.2 ms apart; --whole-frame writes each frame in one write().
#include "bench/pty_ups.hpp"
#include "bench/temp_dir.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/migrator.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

#include <algorithm>
#include <any>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace QEL::Bench;
using Connection = Torvi::DB::Adapters::SQLite::Connection;
using QEL::UPS::Controller;

// Standard error is captured in a file while the link runs: the measurement
// must not be paying for diagnostics written per frame, and this shows it.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved_ < 0 || fd < 0)
            throw SetupError("cannot redirect standard error to " + path);
        ::dup2(fd, 2);
        ::close(fd);
    }

    ~StderrCapture() { restore(); }

    // Puts standard error back and returns what was written meanwhile.
    std::string restore()
    {
        if (saved_ < 0)
            return captured_;
        std::cerr.flush();
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        captured_ = text.str();
        if (!captured_.empty())
            std::cerr << "standard error during the run:\n" << captured_;
        return captured_;
    }

private:
    std::string path_;
    int saved_ = -1;
    std::string captured_;
};

int count_rows(Connection& connection, const std::string& sql)
{
    auto statement = connection.create_statement(sql);
    if (!statement.step())
        return -1;
    return std::any_cast<int>(statement.columns()[std::size_t(0)].value);
}

struct Options {
    int changes = 1000;
    bool whole_frame = false;
    int gap_ms = 0;
    bool wal = true;
};

void usage(const char* program)
{
    std::printf("usage: %s [--changes N] [--whole-frame] [--gap MS] [--rollback-journal]\n"
                "  --changes N    state changes measured (default 1000, at least 1)\n"
                "  --whole-frame  write each frame in one write() instead of its last byte alone\n"
                "  --gap MS       pause before each frame, after the previous one was handled\n"
                "                 (default 0; a real line has at least 87.5 ms between frame ends)\n"
                "  --rollback-journal  keep SQLite's rollback journal instead of the write-ahead\n"
                "                 log the server uses: shows what the journal's syncs cost\n",
                program);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--changes" || arg == "-n") && i + 1 < argc) {
            options.changes = std::atoi(argv[++i]);
        } else if (arg == "--gap" && i + 1 < argc) {
            options.gap_ms = std::atoi(argv[++i]);
        } else if (arg == "--rollback-journal") {
            options.wal = false;
        } else if (arg == "--whole-frame") {
            options.whole_frame = true;
        } else {
            usage(argv[0]);
            std::exit(arg == "--help" || arg == "-h" ? 0 : 2);
        }
    }
    if (options.changes < 1 || options.gap_ms < 0) {
        usage(argv[0]);
        std::exit(2);
    }
    return options;
}

constexpr int warm_up = 20; // cycles sent and checked but not counted

void run(const Options& options)
{
    QEL::Bench::TempDir dir;
    Connection connection(dir.file("qelupsserver.dat"));
    QEL::DB::Migrator::migrate(connection);
    if (options.wal)
        connection.execute("PRAGMA journal_mode = WAL;");
    QEL::DB::ORMapper<Connection> mapper(connection);
    PtyUps ups;
    Observer observer;

    Medidas medidas;
    std::string captured;
    {
        StderrCapture capture(dir.file("stderr.txt"));
        Controller controller(mapper);
        const std::string porta = ups.slave_path();
        QEL::UPS::Protocol::PacketIOPortFinder link([porta] { return porta; });
        controller.connect(link);
        controller.evento_signal.connect(
            [&observer](const Controller::Equipamento&, TipoEvento tipo) { observer.on_evento(tipo); });
        // Connected after the controller: called once its handler returned.
        link.pacote_dados_signal.connect([&observer](const QEL::UPS::Protocol::PacoteDados&) { observer.on_dados(); });

        link.start();
        const Observer::Evento inicio = observer.wait_evento(1, 5s, "device not identified");
        if (inicio.tipo != QEL::UPS::Types::COMUNICACAO_INICIADA)
            throw SetupError("the first event is type " + std::to_string(inicio.tipo) + ", not 2");

        Linha linha{options.whole_frame, std::chrono::milliseconds(options.gap_ms)};
        abrir_corrida(ups, observer, linha);
        alternar(ups, observer, linha, warm_up, options.changes, medidas);
        const int cycles = warm_up + options.changes;

        link.stop();
        captured = capture.restore();

        // Each toggle closed a run and opened one; the frames without change
        // only merged.
        const int data_rows = count_rows(connection, "SELECT COUNT(*) FROM evento WHERE tipo = 0");
        const int changes = count_rows(connection, "SELECT COUNT(*) FROM evento WHERE tipo IN (5, 6)");
        if (data_rows != cycles + 1 || changes != cycles)
            throw SetupError("database check failed: " + std::to_string(data_rows) + " data rows (expected " +
                             std::to_string(cycles + 1) + "), " + std::to_string(changes) +
                             " state-change rows (expected " + std::to_string(cycles) + ")");
        std::printf("database check: %d data rows, %d state-change rows, as expected\n", data_rows, changes);
    }
    if (!captured.empty())
        throw SetupError("the run wrote to standard error (shown above)");

    std::printf("identification requests answered: %d; standard error during the run: empty\n",
                ups.identification_requests());
    std::printf("%d state changes and %d frames without change measured (%d warm-up cycles not counted);\n"
                "%s; %d ms pause before each frame\n\n",
                options.changes, options.changes, warm_up,
                options.whole_frame ? "each frame written in one write()"
                                    : "last byte written alone, after the engine read the rest of the frame",
                options.gap_ms);
    print_table({{"state change -> evento_signal", medidas.change_signal},
                 {"state change -> packet handled", medidas.change_handled},
                 {"no change (merge) -> packet handled", medidas.merge_handled}});

    std::vector<double> sorted = medidas.change_signal;
    std::sort(sorted.begin(), sorted.end());
    const double p99_ms = percentile(sorted, 0.99) / 1000.0;
    std::printf("\nA real 2400-baud line adds 87.5 ms per generation-20 frame on the wire (21 bytes x 10 bits);\n"
                "not included above. Goal: processing after the last byte below 5 ms at the 99th percentile.\n"
                "State change p99: %.2f ms -> goal %s.\n",
                p99_ms, p99_ms < 5.0 ? "met" : "NOT met");
    std::printf("Database: SQLite file in %s (removed at exit),\n"
                "%s; no other evento_signal listeners connected.\n",
                dir.path().c_str(),
                options.wal ? "write-ahead log and full sync, as the server uses them"
                            : "rollback journal (--rollback-journal), NOT the server's setting");
    std::printf("Host: %u CPUs, load average %s (shared machine: figures vary between runs).\n",
                std::thread::hardware_concurrency(), load_average().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    try {
        run(options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "bench_event_latency: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
