// The mounts of the test sandboxes (tests/agent-sandbox, tests/syslog-sandbox),
// run inside their mount namespace of their own with private propagation:
//
//   qel_sandbox_montagens gravador RECORDER
//     binds RECORDER over every halt program of the system (init, telinit,
//     halt, poweroff, reboot, shutdown, systemctl, kexec in /sbin, /usr/sbin,
//     /bin, /usr/bin, /usr/local/sbin, /usr/local/bin) and checks that each
//     one now is the recorder's file; hides /run/systemd and /run/dbus under
//     empty mounts and /run/initctl under /dev/null.
//   qel_sandbox_montagens dev SYSLOG_SOCKET
//     replaces /dev by a small tmpfs with the usual devices bound from the
//     real one, "log" a link to SYSLOG_SOCKET and "console" a plain file.
//
// The system calls themselves, where a shell would start some thirty mount,
// cmp and ln processes for every agent a test starts. Any failure ends the
// program with status 125 and says which mount failed; the calling script
// then refuses to start what it guards.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void falhar(const std::string& o_que) {
    std::fprintf(stderr, "qel_sandbox_montagens: %s: %s\n", o_que.c_str(), std::strerror(errno));
    std::exit(125);
}

bool existe(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0;
}

bool diretorio(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void tmpfs_vazio(const std::string& alvo) {
    if (::mount("qeltest", alvo.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0)
        falhar("mount tmpfs sobre " + alvo + " falhou");
}

void ligar(const std::string& origem, const std::string& alvo) {
    if (::mount(origem.c_str(), alvo.c_str(), nullptr, MS_BIND, nullptr) != 0)
        falhar("mount --bind de " + origem + " sobre " + alvo + " falhou");
}

void gravador(const std::string& gravador) {
    struct stat g {};
    if (::stat(gravador.c_str(), &g) != 0) falhar("gravador inacessivel: " + gravador);
    static const char* const dirs[] = {"/sbin", "/usr/sbin", "/bin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
    static const char* const nomes[] = {"init",     "telinit",  "halt",      "poweroff",
                                        "reboot",   "shutdown", "systemctl", "kexec"};
    for (const char* dir : dirs)
        for (const char* nome : nomes) {
            const std::string alvo = std::string(dir) + "/" + nome;
            if (!existe(alvo)) continue;
            ligar(gravador, alvo);
            // The very file of the recorder, not merely one alike.
            struct stat a {};
            if (::stat(alvo.c_str(), &a) != 0 || a.st_dev != g.st_dev || a.st_ino != g.st_ino) {
                errno = EEXIST;
                falhar(alvo + " nao foi substituido pelo gravador");
            }
        }
    for (const char* oculto : {"/run/systemd", "/run/dbus"})
        if (diretorio(oculto)) tmpfs_vazio(oculto);
    if (existe("/run/initctl")) ligar("/dev/null", "/run/initctl");
}

void criar_arquivo(const std::string& caminho) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) falhar("criar " + caminho + " falhou");
    ::close(fd);
}

void simbolico(const std::string& destino, const std::string& caminho) {
    if (::symlink(destino.c_str(), caminho.c_str()) != 0) falhar("criar o link " + caminho + " falhou");
}

void dev_privado(const std::string& socket_syslog) {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/qeltest-dev.XXXXXX";
    if (!::mkdtemp(modelo.data())) falhar("criar o diretorio do /dev privado falhou");
    const std::string novo = modelo;
    tmpfs_vazio(novo);
    for (const char* no : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string real = std::string("/dev/") + no;
        if (!existe(real)) continue;
        criar_arquivo(novo + "/" + no);
        ligar(real, novo + "/" + no);
    }
    for (const char* sub : {"/pts", "/shm"})
        if (::mkdir((novo + sub).c_str(), 0755) != 0) falhar("criar " + novo + sub + " falhou");
    simbolico("/proc/self/fd", novo + "/fd");
    simbolico("/proc/self/fd/0", novo + "/stdin");
    simbolico("/proc/self/fd/1", novo + "/stdout");
    simbolico("/proc/self/fd/2", novo + "/stderr");
    simbolico(socket_syslog, novo + "/log");
    criar_arquivo(novo + "/console");
    if (::mount(novo.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) falhar("mount --move do /dev privado falhou");
    ::rmdir(novo.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string modo = argc == 3 ? argv[1] : "";
    if (modo == "gravador") {
        gravador(argv[2]);
    } else if (modo == "dev") {
        dev_privado(argv[2]);
    } else {
        std::fprintf(stderr, "uso: qel_sandbox_montagens gravador GRAVADOR | dev SOCKET_SYSLOG\n");
        return 125;
    }
    return 0;
}
