#ifndef QEL_TOOLS_UPSSIM_PTY_HPP
#define QEL_TOOLS_UPSSIM_PTY_HPP

// The simulated serial line: the master side of a pseudo-terminal, whose
// slave the server opens as if it were /dev/ttyS0.

#include <string>

namespace QEL {
namespace UPSSim {

struct PtyMaster {
    int fd = -1; // non-blocking, owned by the caller
    std::string slave_path;
    int slave_fd = -1; // held open when asked for, owned by the caller
};

// What open_pty() does with the slave once it is set up.
enum class Escravo {
    // Closed: the master reads as hung up until a peer opens the slave, which
    // makes pty_peer_connected() meaningful from the start (a fresh pty
    // otherwise looks the same whether somebody has it open or not).
    Fechado,
    // Held open by the caller: the master never hangs up, however often the
    // peer closes and reopens its side, and the slave's input queue can be
    // looked at (FIONREAD) to see what the peer has not read yet.
    Aberto,
};

// Opens a new pseudo-terminal in raw mode (8 bits, no echo, no line editing,
// no flow control) at 2400 baud. Throws std::system_error.
PtyMaster open_pty(Escravo escravo = Escravo::Fechado);

// True while some process has the slave open.
bool pty_peer_connected(int master_fd);

// Drops bytes written towards the slave that nobody read. A pty keeps them
// for the next process that opens it, while a real line would have lost them.
void pty_discard_pending(const std::string& slave_path);

// A symbolic link to the current slave, so that tests and configurations can
// name a stable path. Replaced atomically; removed only if it still points
// where this object last pointed it. An existing path that is not a symbolic
// link is never replaced.
class SlaveLink {
public:
    explicit SlaveLink(std::string path);
    ~SlaveLink();
    SlaveLink(const SlaveLink&) = delete;
    SlaveLink& operator=(const SlaveLink&) = delete;

    void point_to(const std::string& target); // throws std::runtime_error
    void remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string target_;
};

} // namespace UPSSim
} // namespace QEL

#endif
