// The UPS link against qelupssim on its pseudo-terminal: commands that the
// device confirms or refuses, both generations, and AUTO following the line
// that answers.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/protocol/serial_packet_io.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using QEL::UPS::Protocol::Exception;
using QEL::UPS::Protocol::PacketIOPortFinder;
using QEL::UPS::Protocol::PacoteResposta;
using QEL::UPS::Protocol::SerialPacketIO;
namespace Types = QEL::UPS::Types;

// One simulator with its standard input on a FIFO, linked at `link`.
class Simulator {
public:
    // Creates the FIFO, opens it, and starts the simulator with the FIFO as its standard input and
    // `--link` plus any extra arguments. It then waits until the link path exists as a symbolic
    // link, which is how the tests know the line can be opened. The FIFO name is the link name
    // with ".in" appended, so two simulators in one directory need different names.
    Simulator(const qeltest::TempDir& dir, const std::string& name, std::vector<std::string> args = {})
        : link_(dir.file(name)), fifo_(dir.file(name + ".in")) {
        ::mkfifo(fifo_.c_str(), 0600);
        // Opening the FIFO read-write does not block waiting for the other end. It also keeps a
        // writer open the whole time, so the simulator reading it does not see end of file between
        // commands.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        std::vector<std::string> argv = {QELUPSSIM_BIN, "--link", link_};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<qeltest::Process>(argv, std::map<std::string, std::string>{}, "", fifo_);
        EXPECT_TRUE(qeltest::wait_for([&] { return std::filesystem::is_symlink(link_); }));
    }
    // The process is stopped before the FIFO's descriptor is closed, so the simulator ends while
    // its input is still open.
    ~Simulator() {
        process_.reset();
        ::close(fd_);
    }
    // Writes one command line, then waits until the simulator's standard error contains the
    // command text. This makes the test's next step follow the simulator taking the command, not
    // merely the write returning.
    void send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_TRUE(qeltest::wait_for([&] { return process_->err().find(command) != std::string::npos; }));
    }
    const std::string& link() const { return link_; }

private:
    std::string link_;
    std::string fifo_;
    int fd_ = -1;
    std::unique_ptr<qeltest::Process> process_;
};

// The link counts as identified once it reports a current factory; this waits up to 10 seconds for
// that.
bool identified(SerialPacketIO& io) {
    return qeltest::wait_for([&] { return io.current_factory() != nullptr; }, 10s);
}

TEST(LinkWithSimulator, Generation20CommandsAreConfirmedOrRefusedByTheDevice) {
    qeltest::TempDir dir;
    Simulator sim(dir, "ups");
    SerialPacketIO io(sim.link());
    io.start();
    ASSERT_TRUE(identified(io));

    // A negative valor selects the send_command overload that takes no value.
    struct Case {
        Types::ComandoUPS comando;
        double valor;  // < 0: no value
        bool confirmado;
    } obeyed[] = {
        {Types::ATIVAR_INVERSOR, -1, true},
        {Types::DESATIVAR_INVERSOR, -1, true},
        {Types::SUBTENSAO_120V, 92, true},
        {Types::SOBRETENSAO_220V, 245, true},
        {Types::TENSAO_SAIDA_120V, 117, true},
        {Types::CORRENTE_CARREGADOR, 1.2, true},
        {Types::INICIAR_COMUNICACAO, -1, true},  // written, not acknowledged
    };
    for (const auto& c : obeyed) {
        bool r = c.valor < 0 ? io.send_command(c.comando) : io.send_command(c.comando, c.valor);
        EXPECT_EQ(r, c.confirmado) << "command " << c.comando << " " << c.valor;
    }

    // From here on the test expects both a value command and a plain command to come back false,
    // instead of being confirmed.
    sim.send("ignorar-comandos on");
    EXPECT_FALSE(io.send_command(Types::SUBTENSAO_220V, 180));
    EXPECT_FALSE(io.send_command(Types::ATIVAR_INVERSOR));
    io.stop();
}

TEST(LinkWithSimulator, Generation10RefusesWhatItsProtocolCannotSay) {
    qeltest::TempDir dir;
    Simulator sim(dir, "ups", {"--geracao", "10"});
    SerialPacketIO io(sim.link());
    // Counts response packets, to show that the generation-10 device was identified through a
    // response before any command is tried.
    std::atomic<int> respostas{0};
    io.pacote_resposta_signal.connect([&](const PacoteResposta&) { ++respostas; });
    io.start();
    ASSERT_TRUE(identified(io));
    EXPECT_GE(respostas, 1);
    // On generation 10 these commands are not sent and answered false: send_command throws
    // Exception with this exact text. The value command below is checked the same way.
    for (auto comando : {Types::ATIVAR_INVERSOR, Types::DESATIVAR_INVERSOR}) {
        try {
            io.send_command(comando);
            ADD_FAILURE() << "no error for " << comando;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Comando nao suportado pelo protocolo");
        }
    }
    try {
        io.send_command(Types::SUBTENSAO_120V, 95);
        ADD_FAILURE() << "no error for a value command";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Comando nao suportado pelo protocolo");
    }
    io.stop();
}

TEST(LinkWithSimulator, AutoFollowsTheLineThatAnswers) {
    qeltest::TempDir dir;
    // The silent line is set up and told to stay silent before the real UPS starts, so AUTO cannot
    // get an answer from it.
    Simulator mudo(dir, "mudo");
    mudo.send("silencio on");
    Simulator ups(dir, "ups");
    // Candidates: a device that does not exist, a line where nothing
    // answers, and the UPS.
    PacketIOPortFinder finder([] { return std::string("AUTO"); },
                              {dir.file("nao-existe"), mudo.link(), ups.link()});
    std::atomic<int> respostas{0};
    finder.pacote_resposta_signal.connect([&](const PacoteResposta&) { ++respostas; });
    // Before start no line is active, so a command throws instead of being sent anywhere.
    EXPECT_THROW(finder.send_command(Types::ATIVAR_INVERSOR), Exception);
    finder.start();
    ASSERT_TRUE(qeltest::wait_for([&] { return respostas > 0; }, 10s));
    // Index 2 is the third candidate, the UPS link, after the missing device and the silent line.
    EXPECT_EQ(finder.active_index(), 2u);
    EXPECT_TRUE(finder.send_command(Types::SUBTENSAO_120V, 93)) << "commands go to the line that answered";
    finder.stop();
}

} // namespace
