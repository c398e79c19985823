/*
 * Builds the test's network out of ip batches. ip() writes the commands to a temporary file and
 * runs ip -batch on it, either directly or through nsenter in another namespace. Hospedeiro holds
 * a namespace with a sleeping process, Segmento makes a bridge here and joins hosts to it through
 * veth pairs, and rota_muda silently drops a network. Every step throws when ip fails.
 */
#include "support/rede.hpp"

#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace qeltest {

using namespace std::chrono_literals;

void ip(const std::vector<std::string>& comandos, const std::string& ns) {
    TempDir dir;
    std::string lote;
    for (const auto& c : comandos) lote += c + "\n";
    write_file(dir.file("lote"), lote);
    std::vector<std::string> argv;
    // nsenter enters only the network namespace named by the /proc path, then runs ip there.
    if (!ns.empty()) argv = {"/usr/bin/nsenter", "--net=" + ns, "--"};
    argv.insert(argv.end(), {"/bin/ip", "-batch", dir.file("lote")});
    Process p(argv);
    // An empty status means ip did not end within 30 s; the message then says so instead of giving
    // a code.
    const auto status = p.wait(30s);
    if (status != 0)
        throw std::runtime_error("ip -batch falhou (" + (status ? std::to_string(*status) : std::string("sem fim")) +
                                 ")" + (ns.empty() ? std::string() : " em " + ns) + ":\n" + lote + p.out() + p.err());
}

Hospedeiro::Hospedeiro() {
    // qel_netns_run: a network namespace of its own with the loopback up,
    // then the sleep that holds it.
    holder_ = std::make_unique<Process>(std::vector<std::string>{QELTEST_NETNS_RUN_BIN, "/bin/sleep", "100000"});
    // The namespace is reached through the holder's pid, so it lives as long as holder_ does.
    ns_ = "/proc/" + std::to_string(holder_->pid()) + "/ns/net";
    // Ready once the sleeping process has replaced the namespace's maker.
    wait_for([&] {
        std::error_code ec;
        // exe names sleep only once the maker has exec'd it; a read error just means the check
        // runs again.
        const auto alvo = std::filesystem::read_symlink("/proc/" + std::to_string(holder_->pid()) + "/exe", ec);
        return !ec && alvo.filename() == "sleep";
    });
}

Segmento::Segmento(std::string ponte, const std::string& endereco) : ponte_(std::move(ponte)) {
    ip({"link add name " + ponte_ + " type bridge",
        "addr add " + endereco + " brd + dev " + ponte_,
        "link set " + ponte_ + " up"});
}

void Segmento::ligar(const Hospedeiro& host, const std::string& interface, const std::string& endereco) {
    // Port names count up per bridge: the first host on bridge "br" gets "brp0", the next "brp1".
    const std::string porta = ponte_ + "p" + std::to_string(portas_++);
    // The peer is created straight inside the host's namespace, so only the port stays here.
    ip({"link add name " + porta + " type veth peer name " + interface + " netns " + std::to_string(host.pid()),
        "link set " + porta + " master " + ponte_ + " up"});
    ip({"addr add " + endereco + " brd + dev " + interface, "link set " + interface + " up"}, host.ns());
}

void rota_muda(const std::string& rede) {
    // The static counter gives each call its own pair, mudo0a/mudo0b and then mudo1a/mudo1b, so
    // calls within one process never clash on names.
    static int n = 0;
    const std::string a = "mudo" + std::to_string(n) + "a";
    const std::string b = "mudo" + std::to_string(n) + "b";
    ++n;
    ip({"link add name " + a + " type veth peer name " + b,
        "link set " + a + " arp off up",
        "link set " + b + " up",
        "route add " + rede + " dev " + a});
}

} // namespace qeltest
