#ifndef QEL_UPS_PROTOCOL_BASIC_PACKET_IO_HPP
#define QEL_UPS_PROTOCOL_BASIC_PACKET_IO_HPP

#include "qel/ups/protocol/abstract_packet_io.hpp"
#include "qel/ups/protocol/bytes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace QEL {
namespace UPS {
namespace Protocol {

class CommandFactory;

// The engine's periods. The defaults are the system's values; tests shorten
// them.
struct PacketIOTimings {
    std::chrono::milliseconds reopen{5000};  // between attempts to open the port
    std::chrono::milliseconds silence{3000}; // without packets before timeout_signal
    std::chrono::milliseconds probe{1200};   // between identification requests
    std::chrono::milliseconds pacing{200};   // minimum gap between command writes
    std::chrono::milliseconds ack{3000};     // wait for a command's confirmation
};

// The packet engine over an abstract byte channel, with its own event loop
// and worker thread.
//
//   stopped --start()--> opening: config_io() retried every `reopen`
//   opening --open ok--> probing: command 0 of generation 20, then 10,
//                        alternately every `probe`, until a response packet
//   probing --response-> identified: current factory set; every packet
//                        re-arms the `silence` timer. A response counts
//                        only when it repeats the identity of the one
//                        before it on this port (ConfirmacaoIdentidade);
//                        otherwise the engine asks again at once, in any
//                        state, and the response is not passed on
//   identified --silence--> timeout_signal, probing again (factory kept)
//   any --read error--> read_error_signal, factory cleared, reopen after
//                        `reopen`; a write error reopens at once
//
// Data packets are dispatched in every state. All reads, writes, timers,
// decoding and signals run on the worker thread; command callers run on
// their own threads and only build payloads, sleep for pacing, queue writes
// and wait for an acknowledgement.
class BasicPacketIO : public AbstractPacketIO {
public:
    using Timings = PacketIOTimings;

    // The nice value the engine's thread asks for (a higher priority than
    // the rest of the program's) when the process may set it.
    static constexpr int link_niceness = -10;

    // Completion of a channel transfer: error (none on success) and the
    // number of bytes moved. Must be invoked on the engine's event loop.
    using Completion = std::function<void(const std::error_code&, std::size_t)>;

    // Acknowledgement listeners, in qel/ups/protocol/packet_matcher.hpp.
    class PacketMatcher;
    class ComandoValorMatcher;
    class InversorMatcher;

    // ignore_eof: an end-of-file from the channel is not an error (a serial
    // port reports it after a hang-up; reading simply goes on, after a short
    // pause so that a dead line does not spin the CPU).
    explicit BasicPacketIO(bool ignore_eof, Timings timings = Timings());
    ~BasicPacketIO() override;

    // Opens the channel on the calling thread (a failure only arms the
    // reopen timer) and starts the worker thread. Does nothing if running.
    void start() override;
    // Emits connection_closed_signal on the calling thread, forgets the
    // device, stops the event loop and joins the worker thread. Does nothing
    // if not running. Must not be called from a listener.
    void stop() override;

    bool send_command(Types::ComandoUPS comando) override;
    bool send_command(Types::ComandoUPS comando, double valor, double* informado = nullptr) override;

    // Frames the payload and queues it for writing, at least `pacing` after
    // the previous call (the caller sleeps for the rest). Identification
    // requests are not paced and do not count.
    void send_command(const Bytes& payload);

    // The identified device's command factory, nullptr while none.
    const CommandFactory* current_factory() const;
    bool running() const;
    const Timings& timings() const;

    // Counters of dropped frames to use instead of the engine's own, so
    // several engines (and their successors after a restart) add to the same
    // ones. Call before start().
    void usar_contadores(std::shared_ptr<ContadoresQuadros> contadores);
    QuadrosRejeitados quadros_rejeitados() const;

    // The code a channel reports for end-of-file (Asio's eof, converted).
    static std::error_code end_of_file();

protected:
    // One transfer of exactly `size` bytes; the buffers stay valid until the
    // completion runs or the channel is replaced by config_io().
    virtual void async_read(std::uint8_t* buffer, std::size_t size, Completion completion) = 0;
    virtual void async_write(const std::uint8_t* data, std::size_t size, Completion completion) = 0;
    // Replaces the channel by a freshly opened one; false if it cannot be
    // used (a failure is retried after `reopen`). Transfers pending on the
    // previous channel must be abandoned (their completions may still run;
    // the engine ignores them). Runs on the worker thread, and on the thread
    // calling start().
    virtual bool config_io() = 0;
    // Why the last config_io() failed, and the channel's name for
    // diagnostics and the frame trace.
    virtual DiagnosticoPorta diagnostico_abertura() const;
    virtual std::string descricao() const;

    // The event loop the channel's asynchronous operations must use.
    boost::asio::io_context& io_context();

    // Subclasses owning a channel call stop() first in their destructor,
    // while the channel still exists: the worker thread may be using it.

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
