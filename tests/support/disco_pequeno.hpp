#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

// A small tmpfs over `dir`, seen only by this test process and the programs
// it starts from now on: the mount namespace is this process's own, with
// nothing propagated back to the machine. Unmounted when the object goes.
class DiscoPequeno {
public:
    DiscoPequeno(const std::string& dir, const std::string& tamanho) : dir_(dir) {
        if (::unshare(CLONE_NEWNS) != 0) erro_ = std::string("unshare: ") + std::strerror(errno);
        else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            erro_ = std::string("mount --make-rprivate /: ") + std::strerror(errno);
        else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + tamanho + ",mode=0700").c_str()) != 0)
            erro_ = std::string("mount tmpfs: ") + std::strerror(errno);
        else
            montado_ = true;
    }
    ~DiscoPequeno() {
        if (montado_) ::umount2(dir_.c_str(), MNT_DETACH);
    }

    const std::string& erro() const { return erro_; }
    std::string enchimento() const { return dir_ + "/enchimento"; }

    // Writes a file until the disk has no room left; the bytes written.
    long long encher() const {
        const int fd = ::open(enchimento().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        const std::vector<char> bloco(64 * 1024, 'x');
        long long total = 0;
        for (std::size_t tamanho = bloco.size(); tamanho > 0;) {
            const ssize_t n = ::write(fd, bloco.data(), tamanho);
            if (n > 0)
                total += n;
            else
                tamanho /= 2; // the last pages, to the last byte
        }
        ::close(fd);
        return total;
    }

    void esvaziar() const { ::unlink(enchimento().c_str()); }

private:
    std::string dir_;
    std::string erro_;
    bool montado_ = false;
};

} // namespace qeltest
