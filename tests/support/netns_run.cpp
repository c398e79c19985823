// Runs a command in a network namespace of its own with the loopback up, so
// daemons started by the command can bind their fixed ports without clashing
// with other tests or with a server running on the machine:
//
//   qel_netns_run PROGRAM [ARGUMENT...]
//
// The same as tests/netns-run (unshare --net, then `ip link set lo up`),
// done with the system calls themselves: every integration test case starts
// through it, and the shell, unshare and ip it replaces cost four process
// starts per case. Without root it takes a user namespace as well, mapping
// the caller to root inside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int falha(const std::string& o_que) {
    std::fprintf(stderr, "qel_netns_run: %s: %s\n", o_que.c_str(), std::strerror(errno));
    return 125;
}

bool escrever(const char* caminho, const std::string& texto) {
    const int fd = ::open(caminho, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: qel_netns_run PROGRAMA [ARGUMENTO...]\n");
        return 125;
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) return falha("unshare(CLONE_NEWNET) falhou; rode como root ou com namespaces de usuario habilitados");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return falha("unshare(CLONE_NEWUSER|CLONE_NEWNET) falhou; habilite namespaces de usuario ou rode como root");
        if (!escrever("/proc/self/setgroups", "deny") ||
            !escrever("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !escrever("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return falha("o mapeamento de usuario do novo namespace falhou");
    }

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return falha("socket para configurar lo falhou");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return falha("ler os sinalizadores de lo falhou");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return falha("ativar lo no novo namespace de rede falhou");
    ::close(s);

    ::execvp(argv[1], argv + 1);
    return falha(std::string("executar ") + argv[1] + " falhou");
}
