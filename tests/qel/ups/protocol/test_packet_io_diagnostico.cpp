// What the engine tells about its port and its line: one diagnostic per
// change of cause, and the frames it drops counted by reason.

#include "qel/ups/protocol/packet_io_diagnostico.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/protocol/serial_packet_io.hpp"

#include "support/process.hpp"
#include "support/pty_ups.hpp"
#include "support/ups_de_teste.hpp"
#include "link_timings.hpp"
#include "support/temp_dir.hpp"
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <grp.h>
#include <cstring>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <system_error>
#include <vector>

namespace QEL {
namespace Tests {
namespace {

using UPS::Protocol::DiagnosticoPorta;
using UPS::Protocol::MotivoQuadro;
using UPS::Protocol::SerialPacketIO;
using UPS::Protocol::SituacaoPorta;
using UPS::Protocol::Bytes;
using qeltest::dados20;
using qeltest::hex;
using qeltest::Resposta20;
using FakeUps = qeltest::PtyUps;
using namespace std::chrono_literals;

// Points the symbolic link `link` at `target`, replacing it in one step.
void point_link(const std::string& link, const std::string& target)
{
    const std::string tmp = link + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "symlink " + link);
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 5s)
{
    return qeltest::wait_for(predicate, timeout);
}

// The diagnostics an engine emitted, in order.
class Diagnosticos {
public:
    void attach(UPS::Protocol::AbstractPacketIO& io)
    {
        io.diagnostico_signal.connect([this](const DiagnosticoPorta& d) {
            std::lock_guard<std::mutex> lock(mutex_);
            lista_.push_back(d);
        });
    }
    std::vector<SituacaoPorta> situacoes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SituacaoPorta> s;
        for (const auto& d : lista_)
            s.push_back(d.situacao);
        return s;
    }
    std::vector<DiagnosticoPorta> lista() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lista_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DiagnosticoPorta> lista_;
};

// Every cause in turn on one engine whose port (a symbolic link) is made to
// point at something else: each is said once, however many retries it
// takes, and the device is named.
TEST(PacketIODiagnostico, EachCauseIsSaidOnceWhateverTheRetries)
{
    qeltest::TempDir dir;
    const std::string link = dir.file("ttyUPS");
    FakeUps ups;
    SerialPacketIO io(link, true, without_silence());
    Diagnosticos d;
    d.attach(io);
    io.start();

    auto ficar = [&](SituacaoPorta s, std::size_t n) {
        EXPECT_TRUE(eventually([&] { return d.situacoes().size() == n; })) << "cause " << static_cast<int>(s);
        // Several reopen periods: retries of the same cause say nothing.
        std::this_thread::sleep_for(5 * without_silence().reopen);
        ASSERT_EQ(d.situacoes().size(), n);
        EXPECT_EQ(d.situacoes().back(), s);
    };
    ficar(SituacaoPorta::Inexistente, 1);

    const std::string arquivo = dir.file("plain");
    std::ofstream(arquivo) << "x\n";
    point_link(link, arquivo);
    ficar(SituacaoPorta::NaoCaractere, 2);

    point_link(link, dir.path());
    // A directory is not a character device either: the same cause, but on
    // the same path, so nothing new... only the detail could differ.
    std::this_thread::sleep_for(5 * without_silence().reopen);
    EXPECT_EQ(d.situacoes().size(), 2u);

    point_link(link, "/dev/null");
    ficar(SituacaoPorta::NaoTerminal, 3);

    point_link(link, ups.slave_path());
    // Opens and takes the settings; nobody answers the probes.
    ficar(SituacaoPorta::SemResposta, 4);
    EXPECT_GE(ups.frames().size(), 5u);

    ups.answer_probes(20, Resposta20().payload());
    ficar(SituacaoPorta::Respondendo, 5);

    for (const auto& diag : d.lista())
        EXPECT_EQ(diag.dispositivo, link);
    io.stop();
}

// The operator's text for each cause: what failed, where, what to do.
TEST(PacketIODiagnostico, TextsNameTheDeviceTheFaultAndTheRemedy)
{
    qeltest::TempDir dir;
    const std::string arquivo = dir.file("plain");
    std::ofstream(arquivo) << "x\n";
    // A device node that belongs to a group, as serial ports belong to
    // dialout. Root opens anything, so the permission case is given its
    // errno; the process test runs the server unprivileged.
    const std::string no = dir.file("ttyS9");
    ASSERT_EQ(::mknod(no.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0) << std::strerror(errno);
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(no.c_str(), 0, dialout->gr_gid), 0);

    struct Case {
        const char* name;
        std::string device;
        int erro;
        bool ao_configurar;
        SituacaoPorta situacao;
        std::vector<std::string> fragments;
    } cases[] = {
        {"missing", dir.file("nada"), ENOENT, false, SituacaoPorta::Inexistente, {"não existe", "[com]"}},
        {"regular file", arquivo, ENOTTY, true, SituacaoPorta::NaoCaractere, {"não é um dispositivo de caracteres"}},
        {"directory", dir.path(), EISDIR, false, SituacaoPorta::NaoCaractere, {"dispositivo de caracteres"}},
        {"permission", no, EACCES, false, SituacaoPorta::SemPermissao, {"permissão", "grupo dialout", "usermod -a -G dialout"}},
        {"busy", no, EBUSY, false, SituacaoPorta::ErroAbertura, {"não pôde ser aberta", "5 segundos"}},
        {"not a terminal", "/dev/null", ENOTTY, true, SituacaoPorta::NaoTerminal, {"não é uma porta serial"}},
    };
    for (const auto& c : cases) {
        const DiagnosticoPorta d = UPS::Protocol::diagnosticar_abertura(c.device, c.erro, c.ao_configurar);
        EXPECT_EQ(d.situacao, c.situacao) << c.name;
        EXPECT_TRUE(d.falha()) << c.name;
        const std::string texto = d.texto();
        EXPECT_NE(texto.find(c.device), std::string::npos) << c.name << ": " << texto;
        for (const auto& f : c.fragments)
            EXPECT_NE(texto.find(f), std::string::npos) << c.name << ": " << texto;
    }
}

TEST(PacketIODiagnostico, DroppedFramesAreCountedByReason)
{
    FakeUps ups;
    SerialPacketIO io(ups.slave_path(), true, without_silence());
    io.start();
    ups.send_raw(hex("00 12 FE"));        // noise outside frames: not a frame
    ups.send_raw(hex("FF 02"));           // length byte below 4
    ups.send({0x58, 0x01, 0x02});         // unknown type letter
    ups.send(Bytes(10, 0x44));            // 'D' of no known length
    ups.send_raw(hex("FF 04 04 FE"));     // empty payload
    ups.send_raw(hex("FF 05 01 07 FE"));  // bad checksum
    ups.send_raw(hex("FF 05 01 06 FD"));  // bad end byte
    ups.send(dados20(false));             // good
    const auto esperado = [](const UPS::Protocol::QuadrosRejeitados& q) {
        return q[MotivoQuadro::Comprimento] == 3 && q[MotivoQuadro::Checksum] == 1 &&
               q[MotivoQuadro::ByteFinal] == 1 && q[MotivoQuadro::TipoDesconhecido] == 1;
    };
    EXPECT_TRUE(eventually([&] { return esperado(io.quadros_rejeitados()); }));
    const auto q = io.quadros_rejeitados();
    EXPECT_EQ(q.total(), 6u) << q[MotivoQuadro::Comprimento] << " " << q[MotivoQuadro::Checksum] << " "
                             << q[MotivoQuadro::ByteFinal] << " " << q[MotivoQuadro::TipoDesconhecido];
    io.stop();
}

// The port finder's counters outlive its engines: a restart of the link
// (a changed port) keeps what was counted.
TEST(PacketIODiagnostico, FinderCountersSurviveARestart)
{
    FakeUps ups;
    UPS::Protocol::PacketIOPortFinder finder([&] { return ups.slave_path(); }, {}, without_silence());
    Diagnosticos d;
    d.attach(finder);
    finder.start();
    ups.send_raw(hex("FF 05 01 07 FE"));
    ASSERT_TRUE(eventually([&] { return finder.quadros_rejeitados()[MotivoQuadro::Checksum] == 1; }));
    finder.stop();
    finder.start();
    ups.send_raw(hex("FF 05 01 07 FE"));
    EXPECT_TRUE(eventually([&] { return finder.quadros_rejeitados()[MotivoQuadro::Checksum] == 2; }));
    ups.answer_probes(20, Resposta20().payload());
    EXPECT_TRUE(eventually([&] {
        const auto s = d.situacoes();
        return !s.empty() && s.back() == SituacaoPorta::Respondendo;
    }));
    finder.stop();
}

} // namespace
} // namespace Tests
} // namespace QEL
