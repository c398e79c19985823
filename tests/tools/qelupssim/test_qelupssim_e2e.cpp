// Starts the real simulator and talks to it through its pseudo-terminal, as
// the server does.

#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include "support/hex.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the simulator inherits the test's environment.
extern char** environ;

using namespace QEL::UPS::Types;
using qeltest::to_hex;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::CommandFactory10;
using QEL::UPS::Protocol::CommandFactory20;
using QEL::UPS::Protocol::SerialPacketMarshaller;
using QEL::UPS::Protocol::SerialPacketUnmarshaller;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Each wait in this file gives up five seconds after it starts.
constexpr auto PATIENCE = std::chrono::seconds(5);

// Milliseconds left until `deadline`, clamped at zero, for use as a poll timeout. A negative
// timeout would make poll block forever, so callers treat zero as expired instead.
int remaining_ms(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The server's end of the line: the slave in raw mode, frames recognised as
// the I/O engine does.
class Line {
public:
    explicit Line(const std::string& path)
    {
        // O_NONBLOCK makes read return EAGAIN rather than block, so `next` can wait in poll
        // against its deadline. O_NOCTTY keeps the pty from becoming the test's controlling
        // terminal. A failed open throws.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            throw std::runtime_error("open " + path + ": " + std::strerror(errno));
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode at 2400 baud. With canonical processing on, the line discipline would alter or
        // hold back bytes of the binary frames.
        cfmakeraw(&t);
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    void send(const Bytes& payload)
    {
        const Bytes frame = SerialPacketMarshaller::marshall(payload);
        // A failed ASSERT here returns only from `send`; the test carries on to its next check.
        ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Next valid frame's payload, or nothing by the deadline.
    std::optional<Bytes> next(SteadyClock::time_point deadline)
    {
        // Reads one byte at a time into the unmarshaller until it recognises a frame. The payload
        // drops the frame's first two and last two bytes: the logged frame "FF 12 53 … 3F 32 BE
        // FE" carries the payload "53 … 3F 32".
        for (;;) {
            std::uint8_t b;
            const ssize_t n = ::read(fd_, &b, 1);
            if (n == 1) {
                if (u_.process(b)) {
                    Bytes payload(u_.buffer() + 2, u_.buffer() + u_.count() - 2);
                    // Resetting before returning lets the next call start a fresh frame.
                    u_.reset();
                    return payload;
                }
                continue;
            }
            // End of file, or any error other than EAGAIN or EINTR, marks the line closed. A plain
            // timeout returns nothing but leaves `closed_` false, which is how the vanishing test
            // tells the two apart.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // Hung up: the master side is gone.
                closed_ = true;
                return std::nullopt;
            }
            pollfd p{fd_, POLLIN, 0};
            const int wait = remaining_ms(deadline);
            // No byte is ready, so wait for one until the deadline. A timeout or a poll error ends
            // the call with nothing.
            if (wait == 0 || ::poll(&p, 1, wait) <= 0)
                return std::nullopt;
        }
    }

    // First payload of the given type letter and length.
    std::optional<Bytes> wait_for(char tipo, std::size_t tamanho, SteadyClock::time_point deadline)
    {
        // Frames of another type or length are skipped. For example, data packets ('D', 17 bytes)
        // arriving before the status reply ('S', 14) are passed over.
        while (auto p = next(deadline))
            if (!p->empty() && (*p)[0] == tipo && p->size() == tamanho)
                return p;
        return std::nullopt;
    }

    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    SerialPacketUnmarshaller u_;
};

// Spawns the simulator with pipes on its standard input and output, and its standard error in a
// file in the temporary directory, so failures can print it.
class Qelupssim : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A process that `wait_exit` did not reap (which sets `pid_` to -1) is killed and reaped
        // here, so no simulator outlives its test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    void start(std::vector<std::string> args)
    {
        int in[2], out[2];
        // The pipes are close-on-exec, so the simulator keeps only the ends dup2'd onto its
        // standard streams. dup2 clears that flag on the target descriptor.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string err = path("stderr.txt");
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // argv[0] is the binary's path. The `data()` pointers stay valid because `args` is not
        // changed again before the spawn.
        args.insert(args.begin(), QELUPSSIM_BIN);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, QELUPSSIM_BIN, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        // Checked only after the descriptors are stored, so TearDown still closes the pipes when
        // the spawn fails.
        ASSERT_EQ(rc, 0);
    }

    // One line of the simulator's standard output.
    std::string stdout_line()
    {
        // Returns the text read so far at a newline, at end of file, or when five seconds pass. It
        // therefore returns "" when the simulator exits without printing, which the bad-script
        // test relies on.
        const auto deadline = SteadyClock::now() + PATIENCE;
        std::string line;
        for (;;) {
            char c;
            const ssize_t n = ::read(stdout_, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    return line;
                line += c;
                continue;
            }
            if (n == 0)
                return line;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) <= 0)
                return line;
        }
    }

    // Expects "pty: <path>". A shorter or different line fails the EXPECT, and for a line no
    // longer than the prefix it returns an empty path.
    std::string slave_of(const std::string& line)
    {
        const std::string prefix = "pty: ";
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        return line.size() > prefix.size() ? line.substr(prefix.size()) : std::string();
    }

    void command(const std::string& text)
    {
        const std::string line = text + "\n";
        ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // Exit status, or -1 if it did not end in time.
    int wait_exit()
    {
        // Polls with WNOHANG every 20 ms. On a signal it reports 128 plus the signal number, as
        // shells do.
        const auto deadline = SteadyClock::now() + PATIENCE;
        while (SteadyClock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Cleared so that TearDown does not signal a process already reaped.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Gives an empty string when the file does not exist.
    std::string file_text(const std::string& name) const
    {
        std::ifstream in(path(name));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    qeltest::TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

SteadyClock::time_point soon() { return SteadyClock::now() + PATIENCE; }

bool is_link(const std::string& p)
{
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& p)
{
    char buf[4096];
    // readlink does not add a terminating NUL, so exactly `n` bytes are taken.
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST_F(Qelupssim, Generation20AnswersIdentificationAndStreamsData)
{
    start({"--periodo", "0.2", "--log-rx", path("rx.log"), "--log-tx", path("tx.log")});
    Line line(slave_of(stdout_line()));
    // Identification request: the reply of interest is the 14-byte 'S' payload. Three 17-byte 'D'
    // packets then follow at the 0.2 s period.
    line.send(CommandFactory20::instance_.get_comando(INICIAR_COMUNICACAO));
    const auto resposta = line.wait_for('S', 14, soon());
    ASSERT_TRUE(resposta) << file_text("stderr.txt");
    EXPECT_EQ(to_hex(*resposta), "53 01 01 01 00 02 5F 8C AF FA 73 DC 3F 32");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(line.wait_for('D', 17, soon())) << "data packet " << i;

    // What the server wrote and what it was sent are in the logs.
    EXPECT_NE(file_text("rx.log").find(" FF 09 53 03 00 00 00 5F FE\n"), std::string::npos) << file_text("rx.log");
    EXPECT_NE(file_text("tx.log").find(" FF 12 53 01 01 01 00 02 5F 8C AF FA 73 DC 3F 32 BE FE\n"),
              std::string::npos)
        << file_text("tx.log");
}

TEST_F(Qelupssim, Generation10SpeaksItsOwnLayouts)
{
    // Generation 10 uses other lengths: 6 bytes for the status reply and 9 for data packets.
    start({"--geracao", "10", "--periodo", "0.2", "--modelo", "7", "--baterias", "3"});
    Line line(slave_of(stdout_line()));
    line.send(CommandFactory10::instance_.get_comando(INICIAR_COMUNICACAO));
    const auto resposta = line.wait_for('S', 6, soon());
    ASSERT_TRUE(resposta) << file_text("stderr.txt");
    EXPECT_EQ(to_hex(*resposta), "53 07 00 00 03 0F");
    ASSERT_TRUE(line.wait_for('D', 9, soon()));
}

TEST_F(Qelupssim, CommandsShowInTheFollowingPackets)
{
    start({"--periodo", "0.1"});
    Line line(slave_of(stdout_line()));
    const auto& f = CommandFactory20::instance_;

    line.send(f.get_comando(ATIVAR_INVERSOR));
    // Packets built before the command may still be on the line, so reading goes on until bit 0 of
    // byte 13 turns on.
    bool inverter_on = false;
    const auto deadline = soon();
    while (!inverter_on) {
        const auto d = line.wait_for('D', 17, deadline);
        ASSERT_TRUE(d) << file_text("stderr.txt");
        inverter_on = ((*d)[13] & 0x01) != 0;
    }

    line.send(f.get_comando(SUBTENSAO_120V, 100));
    line.send(f.get_comando(CORRENTE_CARREGADOR, 1.2));
    line.send(f.get_comando(INICIAR_COMUNICACAO));
    const auto r = line.wait_for('S', 14, soon());
    ASSERT_TRUE(r);
    // Byte 6 holds the low threshold just set. Byte 13 holds the charger current in steps of 0.03:
    // 1.2 is about 40 steps, within 0.04.
    EXPECT_EQ((*r)[6], 100);
    EXPECT_NEAR((*r)[13] * 0.03, 1.2, 0.04);
}

TEST_F(Qelupssim, RefusesCommandsWhenAskedTo)
{
    start({"--periodo", "0.1", "--ignorar-comandos"});
    Line line(slave_of(stdout_line()));
    const auto& f = CommandFactory20::instance_;
    line.send(f.get_comando(ATIVAR_INVERSOR));
    line.send(f.get_comando(SUBTENSAO_120V, 100));
    line.send(f.get_comando(INICIAR_COMUNICACAO));
    const auto r = line.wait_for('S', 14, soon());
    ASSERT_TRUE(r) << file_text("stderr.txt");
    // The commands are ignored, so the threshold stays at the default 95 and bit 0 of byte 13
    // stays clear over five packets.
    EXPECT_EQ((*r)[6], 95);
    for (int i = 0; i < 5; ++i) {
        const auto d = line.wait_for('D', 17, soon());
        ASSERT_TRUE(d);
        EXPECT_EQ((*d)[13] & 0x01, 0);
    }
}

TEST_F(Qelupssim, AFlakyUpsAnswersAndObeysEveryOtherRequestAndSendsEveryOtherPacket)
{
    start({"--periodo", "0.1", "--alternar-pedidos", "--alternar-dados", "--log-tx", path("tx.log")});
    Line line(slave_of(stdout_line()));
    const auto& f = CommandFactory20::instance_;
    // Each round: the requests in order, whether the UPS takes each one,
    // and the low threshold (120 V range) the response that ends the round
    // reports. The default threshold is 95 V; a response to a request the
    // UPS should have ignored would come first and report an older value.
    struct Round {
        std::vector<Bytes> pedidos;
        int subtensao;
    };
    const Round rounds[] = {
        // ignored, obeyed, ignored, answered
        {{f.get_comando(INICIAR_COMUNICACAO), f.get_comando(SUBTENSAO_120V, 100), f.get_comando(SUBTENSAO_120V, 101),
          f.get_comando(INICIAR_COMUNICACAO)},
         100},
        // ignored, answered
        {{f.get_comando(SUBTENSAO_120V, 102), f.get_comando(INICIAR_COMUNICACAO)}, 100},
        // ignored, obeyed, ignored, answered
        {{f.get_comando(INICIAR_COMUNICACAO), f.get_comando(SUBTENSAO_120V, 103), f.get_comando(INICIAR_COMUNICACAO),
          f.get_comando(INICIAR_COMUNICACAO)},
         103},
    };
    // Each round sends all its requests back to back, then takes the first status reply. The
    // alternation runs across rounds: round one ends on an answered request, so round two's first
    // request (102) is ignored, and round two still reports 100.
    for (const Round& r : rounds) {
        for (const Bytes& p : r.pedidos)
            line.send(p);
        const auto resposta = line.wait_for('S', 14, soon());
        ASSERT_TRUE(resposta) << file_text("stderr.txt");
        EXPECT_EQ((*resposta)[6], r.subtensao) << file_text("stderr.txt");
    }

    // Every other data packet: the packets due every 0.1 s go out every
    // 0.2 s. Counted on the simulator's own clock (the log's times), over
    // two seconds: ten go out, twenty would without the option. The
    // schedule never catches up after a delay, so a busy machine makes
    // fewer, never more.
    ASSERT_TRUE(line.wait_for('D', 17, soon()));
    std::vector<double> tempos;
    ASSERT_TRUE(qeltest::wait_for([&] {
        tempos.clear();
        std::istringstream log(file_text("tx.log"));
        std::string linha;
        while (std::getline(log, linha)) {
            // "2025-06-01T12:00:00.123 FF 13 44 ...": a data frame ('D').
            if (linha.size() < 33 || linha.compare(24, 2, "FF") != 0 || linha.compare(30, 2, "44") != 0)
                continue;
            const double h = std::stod(linha.substr(11, 2)), m = std::stod(linha.substr(14, 2));
            double t = h * 3600 + m * 60 + std::stod(linha.substr(17, 6));
            // Adds a day when the time goes backwards. This covers a single pass over midnight.
            if (!tempos.empty() && t < tempos.back()) t += 86400; // past midnight
            tempos.push_back(t);
        }
        // Retried until the log spans two seconds of data packets, within a ten-second budget.
        return tempos.size() >= 2 && tempos.back() - tempos.front() >= 2.0;
    }, std::chrono::seconds(10)));
    int em_dois_segundos = 0;
    for (double t : tempos)
        if (t - tempos.front() < 2.0)
            ++em_dois_segundos;
    // Ten packets are expected. The wide band of 3 to 12 allows for scheduling jitter while still
    // catching twenty.
    EXPECT_GE(em_dois_segundos, 3);
    EXPECT_LE(em_dois_segundos, 12) << file_text("tx.log");
}

TEST_F(Qelupssim, ScriptStdinLinkVanishingAndStop)
{
    {
        std::ofstream script(path("cenario.txt"));
        script << "# on battery from the start\nrede falha\ncarga 45\n";
    }
    const std::string link = path("ups");
    // The script sets a mains failure and a load of 45 before any request arrives. The link must
    // point at the pty announced on stdout.
    start({"--periodo", "0.1", "--link", link, "--script", path("cenario.txt")});
    const std::string first = slave_of(stdout_line());
    ASSERT_TRUE(is_link(link));
    EXPECT_EQ(link_target(link), first);
    {
        Line line(link);
        const auto d = line.wait_for('D', 17, soon());
        ASSERT_TRUE(d) << file_text("stderr.txt");
        // Bit 2 of byte 13 is read as mains failure and byte 4 as the load.
        EXPECT_EQ((*d)[13] & 0x04, 0x04); // mains failure
        EXPECT_EQ((*d)[4], 45);

        command("rede ok");
        bool mains_ok = false;
        const auto deadline = soon();
        while (!mains_ok) {
            const auto next = line.wait_for('D', 17, deadline);
            ASSERT_TRUE(next);
            mains_ok = ((*next)[13] & 0x04) == 0;
        }
        command("desaparecer 0.5");
        // The line goes dead: frames already on their way may still arrive,
        // then the slave is hung up (a live line would stream until the
        // deadline instead).
        const auto gone_by = soon();
        // Drains whatever still arrives until `next` returns nothing. On a live line it would time
        // out with `closed()` still false.
        while (line.next(gone_by)) {
        }
        EXPECT_TRUE(line.closed());
    }
    // After it vanishes, the simulator announces a new pty on stdout and points the link at it.
    const std::string second = slave_of(stdout_line());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(is_link(link));
    EXPECT_EQ(link_target(link), second);
    {
        Line line(link);
        ASSERT_TRUE(line.wait_for('D', 17, soon())) << file_text("stderr.txt");
    }
    ::kill(pid_, SIGTERM);
    // SIGTERM ends the simulator with status 0, and it removes the link on the way out.
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_FALSE(is_link(link));
}

// A script started before its server waits for the second identification
// answered on the line, then plays on the time scale: with --escala 0.1 a
// period of 1 s sends a packet every 0.1 s and "wait 2" lasts 0.2 s.
TEST_F(Qelupssim, ScriptWaitsForIdentificationAndFollowsTheTimeScale)
{
    {
        std::ofstream script(path("cenario.txt"));
        script << "aguardar-identificacao\nrede falha\nwait 2\nrede ok\n";
    }
    start({"--periodo", "1", "--escala", "0.1", "--script", path("cenario.txt")});
    Line line(slave_of(stdout_line()));
    const auto mains_failure = [](const Bytes& d) { return (d[13] & 0x04) != 0; };

    // Three packets at the scaled 0.1 s period must come well under 2.5 s. At an unscaled 1 s
    // period they would take about three seconds.
    const auto inicio = SteadyClock::now();
    for (int i = 0; i < 3; ++i) {
        const auto d = line.wait_for('D', 17, soon());
        ASSERT_TRUE(d) << file_text("stderr.txt");
        EXPECT_FALSE(mains_failure(*d)) << "the script went on before any identification";
    }
    EXPECT_LT(SteadyClock::now() - inicio, std::chrono::milliseconds(2500)) << "the period was not scaled";

    const auto& f = CommandFactory20::instance_;
    line.send(f.get_comando(INICIAR_COMUNICACAO));
    ASSERT_TRUE(line.wait_for('S', 14, soon()));
    for (int i = 0; i < 3; ++i) {
        const auto d = line.wait_for('D', 17, soon());
        ASSERT_TRUE(d);
        EXPECT_FALSE(mains_failure(*d)) << "the script went on after one identification";
    }

    line.send(f.get_comando(INICIAR_COMUNICACAO));
    ASSERT_TRUE(line.wait_for('S', 14, soon()));
    int em_falha = 0;
    bool voltou = false;
    const auto deadline = soon();
    // Counts failure packets until mains returns. `voltou` turns true only after at least one
    // failure packet, so healthy packets sent before the script reacts do not end the loop.
    while (!voltou) {
        const auto d = line.wait_for('D', 17, deadline);
        ASSERT_TRUE(d) << file_text("stderr.txt");
        if (mains_failure(*d))
            ++em_falha;
        else
            voltou = em_falha > 0;
    }
    // "wait 2" at the 0.1 s period: about two packets, not twenty.
    EXPECT_GE(em_falha, 1);
    EXPECT_LE(em_falha, 10);
}

TEST_F(Qelupssim, SairStopsIt)
{
    start({});
    EXPECT_FALSE(slave_of(stdout_line()).empty());
    // "sair" on standard input ends the simulator with status 0.
    command("sair");
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(Qelupssim, BadScriptIsRejectedBeforeStarting)
{
    {
        std::ofstream script(path("ruim.txt"));
        script << "rede falha\nwait 1\nvoar alto\n";
    }
    start({"--script", path("ruim.txt")});
    EXPECT_EQ(wait_exit(), 2);
    EXPECT_NE(file_text("stderr.txt").find("line 3: unknown command: 'voar'"), std::string::npos)
        << file_text("stderr.txt");
    EXPECT_EQ(stdout_line(), "");
}

TEST_F(Qelupssim, BadOptionIsAUsageError)
{
    // Out-of-range option values are a usage error: exit status 2 and a message giving the range.
    start({"--subtensao-120v", "300"});
    EXPECT_EQ(wait_exit(), 2);
    EXPECT_NE(file_text("stderr.txt").find("subtensao-120v: out of range 0 to 255"), std::string::npos)
        << file_text("stderr.txt");
}
