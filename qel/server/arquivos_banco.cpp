#include "qel/server/arquivos_banco.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "torvi/exception.hpp"

namespace QEL { namespace Server {

namespace {

constexpr mode_t so_o_dono = 0600;
constexpr mode_t alheias = S_IRWXG | S_IRWXO;

[[noreturn]] void falhar(const char* o_que, const std::string& caminho) {
    throw Torvi::Exception(std::string("Banco de dados: nao foi possivel ") + o_que + " " + caminho + ": " +
                           std::strerror(errno) + ". Verifique o diretorio de dados e suas permissoes.");
}

// Takes group and other permissions off an existing file; a missing file is
// fine.
void restringir_se_existe(const std::string& caminho) {
    struct stat st;
    if (::stat(caminho.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        falhar("ler as permissoes de", caminho);
    }
    if ((st.st_mode & alheias) != 0 && ::chmod(caminho.c_str(), st.st_mode & 07700 & ~alheias) != 0)
        falhar("restringir as permissoes de", caminho);
}

} // namespace

void restringir_arquivos_banco(const std::string& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, so_o_dono);
    if (fd >= 0) {
        // The umask may have taken bits off the mode asked for; an empty
        // file is a valid, empty database.
        const bool ok = ::fchmod(fd, so_o_dono) == 0;
        const int erro = errno;
        ::close(fd);
        errno = erro;
        if (!ok) falhar("restringir as permissoes de", caminho);
    } else if (errno != EEXIST) {
        falhar("criar", caminho);
    }
    for (const char* sufixo : {"", "-wal", "-shm", "-journal"}) restringir_se_existe(caminho + sufixo);
}

}} // namespace QEL::Server
