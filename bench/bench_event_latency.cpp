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
// With --notificacoes the e-mail and SMS notifiers listen as in the server
// (e-mail first, SMS after the measuring listener), with 50 e-mail and 20
// phone recipients subscribed, an SMTP server on loopback that accepts and
// never answers, and a modem that never answers; state changes with and
// without them alternate in the same run (one by one unless --bloco says
// otherwise), so both figures share the machine's load.
//
// Each frame is sent only once the previous one was handled, so every
// measurement is isolated. By default the frame's last byte is written on its
// own, after the engine has read the rest, as on a real line where bytes
// arrive 4.2 ms apart; --whole-frame writes each frame in one write().
#include "bench/latencia.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/migrator.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/notificacao/gsm_modem.hpp"
#include "qel/config/config.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "tools/upssim/pty.hpp"
#include "torvi/thread_pool.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Connection = Torvi::DB::Adapters::SQLite::Connection;
using QEL::UPS::Controller;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Types::TipoEvento;
using QEL::Bench::Observer;
using QEL::Bench::SetupError;
using QEL::Bench::dados20;
using QEL::Bench::load_average;
using QEL::Bench::micros;
using QEL::Bench::percentile;
using QEL::Bench::print_table;
using qeltest::PtyUps;
using namespace std::chrono_literals;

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

    // Puts standard error back and returns what was written meanwhile,
    // also shown unless `mostrar` is false.
    std::string restore(bool mostrar = true)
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
        if (!captured_.empty() && mostrar)
            std::cerr << "standard error during the run:\n" << captured_;
        return captured_;
    }

private:
    std::string path_;
    int saved_ = -1;
    std::string captured_;
};

// ---- Notifiers facing peers that never answer ----------------------------------

// Accepts connections on 127.0.0.1 and never writes a byte: every mail job
// waits for a greeting that does not come, holding a pool worker.
class SmtpParado {
public:
    SmtpParado()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 1024) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw SetupError(std::string("stalling SMTP server: ") + std::strerror(errno));
        porta_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { aceitar(); });
    }

    ~SmtpParado() { parar(); }

    // Closes every connection: the jobs waiting on them fail at once.
    void parar()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
        for (int fd : conexoes_)
            ::close(fd);
        ::close(listen_);
    }

    int porta() const { return porta_; }
    std::size_t aceitas() const { return aceitas_; }

private:
    void aceitar()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conexoes_.push_back(fd);
                ++aceitas_;
            }
        }
    }

    int listen_ = -1;
    int porta_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> aceitas_{0};
    std::vector<int> conexoes_; // only the accepting thread, then parar()
    std::thread thread_;
};

// The server's two notifiers with their recipients, connected to the
// controller's evento_signal as the server connects them: the e-mail
// notifier before every other listener (group 0), the SMS sender after the
// ones already connected.
class Notificadores {
public:
    Notificadores(QEL::DB::BasicORMapper& mapper, const std::string& dir, int emails, int telefones)
        : config_(dir + "/qelupsserver.cfg")
    {
        const QEL::UPSSim::PtyMaster gsm = QEL::UPSSim::open_pty(QEL::UPSSim::Escravo::Aberto);
        gsm_master_ = gsm.fd;
        gsm_slave_ = gsm.slave_fd;
        config_.smtp_servidor_ = "127.0.0.1";
        config_.smtp_porta_ = smtp_.porta();
        config_.smtp_usar_ssl_ = 0;
        config_.smtp_metodo_login_ = "";
        // Nobody reads this line: every AT command waits its 2 s.
        config_.gsm_porta_ = gsm.slave_path;
        for (int i = 0; i < emails + telefones; ++i) {
            QEL::DB::Model::DestinatarioNotificacao d;
            char telefone[32];
            std::snprintf(telefone, sizeof telefone, "+55119%08d", i);
            d.endereco = i < emails ? "destinatario" + std::to_string(i) + "@empresa.com.br" : std::string(telefone);
            mapper.dump(d);
            d.add_evento_notificacao(QEL::UPS::Types::REDE_OK);
            d.add_evento_notificacao(QEL::UPS::Types::FALHA_REDE);
        }
        pool_ = std::make_unique<Torvi::ThreadPool>(8);
        lista_ = std::make_unique<QEL::DB::Model::DestinatarioNotificacaoList>(*pool_, mapper, config_);
        gsm_ = std::make_unique<QEL::GSMModem>(mapper, config_);
    }

    ~Notificadores()
    {
        encerrar();
        ::close(gsm_slave_);
        ::close(gsm_master_);
    }

    void ligar(Controller& controller)
    {
        email_ = controller.evento_signal.connect(0, [this](const Controller::Equipamento& e, TipoEvento t) {
            const auto inicio = Clock::now();
            lista_->send_mail_evento(e, t);
            tempo_email_.push_back(micros(Clock::now() - inicio));
        });
        sms_ = controller.evento_signal.connect([this](const Controller::Equipamento& e, TipoEvento t) {
            const auto inicio = Clock::now();
            gsm_->event_arrived(e, t);
            tempo_sms_.push_back(micros(Clock::now() - inicio));
        });
    }

    void desligar()
    {
        email_.disconnect();
        sms_.disconnect();
    }

    // Disconnects, ends the stall so waiting jobs fail at once, and lets the
    // notifiers go (jobs waiting for another attempt are abandoned).
    void encerrar()
    {
        desligar();
        smtp_.parar();
        gsm_.reset();
        lista_.reset();
        pool_.reset();
    }

    std::size_t conexoes_smtp() const { return smtp_.aceitas(); }
    // Time spent inside each listener, on the link's thread (us).
    const std::vector<double>& tempo_email() const { return tempo_email_; }
    const std::vector<double>& tempo_sms() const { return tempo_sms_; }

private:
    SmtpParado smtp_;
    int gsm_master_ = -1;
    int gsm_slave_ = -1;
    QEL::Server::Config config_;
    std::unique_ptr<Torvi::ThreadPool> pool_;
    std::unique_ptr<QEL::DB::Model::DestinatarioNotificacaoList> lista_;
    std::unique_ptr<QEL::GSMModem> gsm_;
    boost::signals2::connection email_;
    boost::signals2::connection sms_;
    // Written on the link's thread, read once it has stopped.
    std::vector<double> tempo_email_;
    std::vector<double> tempo_sms_;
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
    bool notificacoes = false;
    int bloco = 1;
};

void usage(const char* program)
{
    std::printf("usage: %s [--changes N] [--whole-frame] [--gap MS] [--rollback-journal]\n"
                "       [--notificacoes [--bloco N]]\n"
                "  --changes N    state changes measured (default 1000, at least 1)\n"
                "  --whole-frame  write each frame in one write() instead of its last byte alone\n"
                "  --gap MS       pause before each frame, after the previous one was handled\n"
                "                 (default 0; a real line has at least 87.5 ms between frame ends)\n"
                "  --rollback-journal  keep SQLite's rollback journal instead of the write-ahead\n"
                "                 log the server uses: shows what the journal's syncs cost\n"
                "  --notificacoes alternate blocks with and without the e-mail and SMS notifiers\n"
                "                 (50 e-mail and 20 phone recipients, SMTP server and modem that\n"
                "                 never answer) and report both\n"
                "  --bloco N      state changes per block with --notificacoes (default 1: they\n"
                "                 alternate change by change)\n",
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
        } else if (arg == "--notificacoes") {
            options.notificacoes = true;
        } else if (arg == "--bloco" && i + 1 < argc) {
            options.bloco = std::atoi(argv[++i]);
        } else {
            usage(argv[0]);
            std::exit(arg == "--help" || arg == "-h" ? 0 : 2);
        }
    }
    if (options.changes < 1 || options.gap_ms < 0 || options.bloco < 1) {
        usage(argv[0]);
        std::exit(2);
    }
    return options;
}

constexpr int warm_up = 20; // cycles sent and checked but not counted

// Lines the notifiers write while they face peers that never answer; any
// other line on standard error is a fault of the run.
bool linha_dos_notificadores(const std::string& linha)
{
    for (const char* prefixo : {"SMTP: ", "Falha ao configurar modem em ", "Falha ao enviar mensagem para ",
                                "GSMModem"})
        if (linha.rfind(prefixo, 0) == 0)
            return true;
    return false;
}

void run(const Options& options)
{
    qeltest::TempDir dir;
    Connection connection(dir.file("qelupsserver.dat"));
    QEL::DB::Migrator::migrate(connection);
    if (options.wal)
        connection.execute("PRAGMA journal_mode = WAL;");
    QEL::DB::ORMapper<Connection> mapper(connection);
    PtyUps ups;
    ups.answer_probes(20, qeltest::Resposta20().payload());
    Observer observer;
    std::unique_ptr<Notificadores> notificadores;
    if (options.notificacoes)
        notificadores = std::make_unique<Notificadores>(mapper, dir.path(), 50, 20);

    // [0] without the notifiers, [1] with them.
    std::vector<double> change_signal[2], change_handled[2], merge_handled[2];
    std::string captured;
    std::size_t conexoes_smtp = 0;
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

        const auto send = [&](const Bytes& frame) {
            if (options.gap_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.gap_ms));
            return ups.send_frame(frame, options.whole_frame);
        };

        std::size_t dados = 0;
        send(dados20(false, 220)); // opens the first run
        observer.wait_dados(++dados, 2s);
        if (observer.eventos() != 1)
            throw SetupError("the first data frame raised an event");

        bool em_falha = false;
        bool ligados = false;
        const int cycles = warm_up + options.changes;
        for (int i = 0; i < cycles; ++i) {
            const bool counted = i >= warm_up;
            // Short blocks alternate, starting without, so the load of the
            // shared machine weighs on both alike; the second half of the
            // warm-up runs with the notifiers so their first-time costs
            // (threads, connections) are not counted.
            const bool com = notificadores &&
                             (counted ? ((i - warm_up) / options.bloco) % 2 == 1 : i >= warm_up / 2);
            if (com != ligados) {
                if (com)
                    notificadores->ligar(controller);
                else
                    notificadores->desligar();
                ligados = com;
            }

            // A state change: mains fails (type 6) or returns (type 5).
            em_falha = !em_falha;
            const std::size_t eventos = observer.eventos();
            Clock::time_point sent = send(dados20(em_falha, 220));
            const Observer::Evento evento = observer.wait_evento(eventos + 1, 2s, "state change");
            const Clock::time_point handled = observer.wait_dados(++dados, 2s);
            const TipoEvento expected = em_falha ? QEL::UPS::Types::FALHA_REDE : QEL::UPS::Types::REDE_OK;
            if (evento.tipo != expected || observer.eventos() != eventos + 1)
                throw SetupError("a mains-failure toggle did not raise exactly one event of type " +
                                 std::to_string(expected));
            if (counted) {
                change_signal[com].push_back(micros(evento.at - sent));
                change_handled[com].push_back(micros(handled - sent));
            }

            // No change: same flags, values within the band; merges in memory.
            sent = send(dados20(em_falha, static_cast<std::uint8_t>(218 + i % 5)));
            const Clock::time_point merged = observer.wait_dados(++dados, 2s);
            if (observer.eventos() != eventos + 1)
                throw SetupError("a frame without change raised an event");
            if (counted)
                merge_handled[com].push_back(micros(merged - sent));
        }

        link.stop();
        if (notificadores) {
            conexoes_smtp = notificadores->conexoes_smtp();
            notificadores->encerrar();
        }
        captured = capture.restore(!notificadores);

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
    std::size_t linhas_notificadores = 0;
    if (notificadores) {
        std::istringstream in(captured);
        std::string linha, outras;
        while (std::getline(in, linha)) {
            if (linha_dos_notificadores(linha))
                ++linhas_notificadores;
            else
                outras += linha + "\n";
        }
        if (!outras.empty()) {
            std::cerr << "standard error during the run, besides the notifiers' failures:\n" << outras;
            throw SetupError("the run wrote to standard error (shown above)");
        }
    } else if (!captured.empty()) {
        throw SetupError("the run wrote to standard error (shown above)");
    }

    std::printf("identification requests answered: %d; standard error during the run: %s\n",
                static_cast<int>(ups.count(qeltest::probe20())),
                notificadores ? (std::to_string(linhas_notificadores) + " lines, all failures of the notifiers").c_str()
                              : "empty");
    std::printf("%d state changes and %d frames without change measured (%d warm-up cycles not counted);\n"
                "%s; %d ms pause before each frame\n\n",
                options.changes, options.changes, warm_up,
                options.whole_frame ? "each frame written in one write()"
                                    : "last byte written alone, after the engine read the rest of the frame",
                options.gap_ms);
    if (!notificadores) {
        print_table({{"state change -> evento_signal", change_signal[0]},
                     {"state change -> packet handled", change_handled[0]},
                     {"no change (merge) -> packet handled", merge_handled[0]}});
    } else {
        print_table({{"state change -> evento_signal, without", change_signal[0]},
                     {"state change -> evento_signal, with", change_signal[1]},
                     {"state change -> packet handled, without", change_handled[0]},
                     {"state change -> packet handled, with", change_handled[1]},
                     {"no change (merge) -> handled, without", merge_handled[0]},
                     {"no change (merge) -> handled, with", merge_handled[1]},
                     {"inside the e-mail notifier", notificadores->tempo_email()},
                     {"inside the SMS sender's listener", notificadores->tempo_sms()}});
        const auto p99 = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return percentile(v, 0.99) / 1000.0;
        };
        const double sinal = p99(change_signal[1]) - p99(change_signal[0]);
        const double tratado = p99(change_handled[1]) - p99(change_handled[0]);
        std::printf("\n\"with\": blocks of %d state changes alternate; the e-mail notifier (50 recipients) before the\n"
                    "measuring listener, the SMS sender (20 recipients) after it; SMTP server on 127.0.0.1 accepting\n"
                    "and never answering (%zu connections held), modem never answering. The notifiers' own threads\n"
                    "(pool workers waiting on the server, the modem's thread) live through both kinds of block.\n"
                    "p99 with minus without: state change -> evento_signal %+.2f ms, -> packet handled %+.2f ms\n"
                    "(goal: at most 1 ms) -> goal %s.\n",
                    options.bloco, conexoes_smtp, sinal, tratado,
                    std::max(sinal, tratado) <= 1.0 ? "met" : "NOT met");
    }

    std::vector<double> sorted = change_signal[0];
    std::sort(sorted.begin(), sorted.end());
    const double p99_ms = percentile(sorted, 0.99) / 1000.0;
    std::printf("\nA real 2400-baud line adds 87.5 ms per generation-20 frame on the wire (21 bytes x 10 bits);\n"
                "not included above. Goal: processing after the last byte below 5 ms at the 99th percentile.\n"
                "State change p99%s: %.2f ms -> goal %s.\n",
                notificadores ? " (without notifiers)" : "", p99_ms, p99_ms < 5.0 ? "met" : "NOT met");
    std::printf("Database: SQLite file in %s (removed at exit),\n"
                "%s; %s.\n",
                dir.path().c_str(),
                options.wal ? "write-ahead log and full sync, as the server uses them"
                            : "rollback journal (--rollback-journal), NOT the server's setting",
                notificadores ? "the notifiers are the only other evento_signal listeners"
                              : "no other evento_signal listeners connected");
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
