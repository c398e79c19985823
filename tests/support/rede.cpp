#include "support/rede.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace qeltest {

using namespace std::chrono_literals;

void sh(const std::string& comando) {
    TempDir dir;
    const std::string saida = dir.file("out");
    const int rc = std::system((comando + " >'" + saida + "' 2>&1").c_str());
    if (rc != 0) throw std::runtime_error("falhou (" + std::to_string(rc) + "): " + comando + "\n" + read_file(saida));
}

Hospedeiro::Hospedeiro() {
    holder_ = std::make_unique<Process>(std::vector<std::string>{
        "/usr/bin/unshare", "--net", "--", "/bin/sh", "-c", "ip link set lo up && exec sleep 100000"});
    ns_ = "/proc/" + std::to_string(holder_->pid()) + "/ns/net";
    // Ready once the sleeping process has replaced the shell.
    wait_for([&] {
        std::error_code ec;
        const auto alvo = std::filesystem::read_symlink("/proc/" + std::to_string(holder_->pid()) + "/exe", ec);
        return !ec && alvo.filename() == "sleep";
    });
}

void Hospedeiro::executar(const std::string& comando) const {
    sh("/usr/bin/nsenter --net=" + ns_ + " -- /bin/sh -c '" + comando + "'");
}

Segmento::Segmento(std::string ponte, const std::string& endereco) : ponte_(std::move(ponte)) {
    sh("ip link add name " + ponte_ + " type bridge");
    sh("ip addr add " + endereco + " brd + dev " + ponte_);
    sh("ip link set " + ponte_ + " up");
}

void Segmento::ligar(const Hospedeiro& host, const std::string& interface, const std::string& endereco) {
    const std::string porta = ponte_ + "p" + std::to_string(portas_++);
    sh("ip link add name " + porta + " type veth peer name " + interface + " netns " + std::to_string(host.pid()));
    sh("ip link set " + porta + " master " + ponte_ + " up");
    host.executar("ip addr add " + endereco + " brd + dev " + interface + " && ip link set " + interface + " up");
}

void rota_muda(const std::string& rede) {
    static int n = 0;
    const std::string a = "mudo" + std::to_string(n) + "a";
    const std::string b = "mudo" + std::to_string(n) + "b";
    ++n;
    sh("ip link add name " + a + " type veth peer name " + b);
    sh("ip link set " + a + " arp off up && ip link set " + b + " up");
    sh("ip route add " + rede + " dev " + a);
}

} // namespace qeltest
