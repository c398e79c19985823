/*
 * Sets up the simulated line as a raw, non-blocking pseudo-terminal master and manages its slave
 * side. open_pty() creates the pair and either keeps the slave open or closes it.
 * pty_peer_connected() polls the master for a hang-up, and pty_discard_pending() flushes what the
 * slave has not read. SlaveLink keeps a symbolic link pointing at the current slave path.
 */
#include "tools/upssim/pty.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace QEL {
namespace UPSSim {

namespace {

// Throws with the errno of the call that failed, so it must come right after that call, before
// anything else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

PtyMaster open_pty(Escravo escravo)
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
        fail("posix_openpt");
    PtyMaster m;
    m.fd = fd;
    // Every failure after posix_openpt closes the master before rethrowing, so the caller owns fd
    // only once open_pty returns.
    try {
        if (grantpt(fd) != 0)
            fail("grantpt");
        if (unlockpt(fd) != 0)
            fail("unlockpt");
        char name[128];
        if (ptsname_r(fd, name, sizeof name) != 0)
            fail("ptsname_r");
        m.slave_path = name;

        termios t{};
        if (tcgetattr(fd, &t) != 0)
            fail("tcgetattr");
        cfmakeraw(&t);
        // CLOCAL ignores the modem lines and CREAD enables the receiver. Hardware and software
        // flow control are cleared so that no byte is held back or taken as a control character.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        // VMIN 1 with VTIME 0 means a read waits for at least one byte and has no inter-byte
        // timer.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            fail("tcsetattr");

        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            fail("fcntl");

        // The slave is opened once in both modes. In Fechado it is closed right away, which is
        // what makes the master read as hung up until a peer opens it.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0)
            fail("open slave");
        if (escravo == Escravo::Aberto)
            m.slave_fd = slave;
        else
            ::close(slave);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return m;
}

bool pty_peer_connected(int master_fd)
{
    pollfd p{master_fd, POLLIN, 0};
    // A failing poll is reported as no peer.
    if (::poll(&p, 1, 0) < 0)
        return false;
    // POLLHUP on the master means no process holds the slave open.
    return (p.revents & POLLHUP) == 0;
}

void pty_discard_pending(const std::string& slave_path)
{
    // If the slave cannot be opened nothing is flushed. TCIFLUSH drops the slave's unread input
    // queue, which holds the bytes the master wrote.
    const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0)
        return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
}

SlaveLink::SlaveLink(std::string path) : path_(std::move(path)) {}

SlaveLink::~SlaveLink() { remove(); }

void SlaveLink::point_to(const std::string& target)
{
    struct stat st{};
    // lstat tests the link itself rather than its target. A path that does not exist yet is
    // accepted.
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw std::runtime_error(path_ + " exists and is not a symbolic link; not replacing it");
    // The link is built under a per-process temporary name and renamed over the path, so the path
    // is never missing while it is replaced.
    const std::string temp = path_ + ".qelupssim." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        throw std::runtime_error("symlink " + temp + ": " + std::strerror(errno));
    // errno is saved before unlink can overwrite it.
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("rename " + temp + " to " + path_ + ": " + std::strerror(e));
    }
    // The target is recorded only after success, so remove() never deletes a link this object did
    // not set.
    target_ = target;
}

void SlaveLink::remove()
{
    if (target_.empty())
        return;
    // One byte is kept back because readlink does not terminate the string. A target longer than
    // the buffer compares as different, so that link is left alone.
    char buf[4096];
    const ssize_t n = ::readlink(path_.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target_)
        ::unlink(path_.c_str());
    // target_ is cleared even when the link now points elsewhere, so a second remove() does
    // nothing.
    target_.clear();
}

} // namespace UPSSim
} // namespace QEL
