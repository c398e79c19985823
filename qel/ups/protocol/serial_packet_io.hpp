#ifndef QEL_UPS_PROTOCOL_SERIAL_PACKET_IO_HPP
#define QEL_UPS_PROTOCOL_SERIAL_PACKET_IO_HPP

#include "qel/ups/protocol/basic_packet_io.hpp"

#include <memory>
#include <string>

namespace QEL {
namespace UPS {
namespace Protocol {

// The packet engine on a serial device: 2400 baud, 8 data bits, no parity
// (bytes with framing or parity errors discarded), one stop bit, no flow
// control, raw mode. A device that does not open, or that opens but does
// not take these settings (not a terminal), is closed and retried after the
// reopen period; nothing of that ends the worker thread.
class SerialPacketIO : public BasicPacketIO {
public:
    explicit SerialPacketIO(std::string device, bool ignore_eof = true, Timings timings = Timings());
    ~SerialPacketIO() override;

    const std::string& device() const { return device_; }

protected:
    void async_read(std::uint8_t* buffer, std::size_t size, Completion completion) override;
    void async_write(const std::uint8_t* data, std::size_t size, Completion completion) override;
    bool config_io() override;
    DiagnosticoPorta diagnostico_abertura() const override;
    std::string descricao() const override { return device_; }

private:
    struct Port; // the Asio serial port, kept out of this header
    std::string device_;
    std::unique_ptr<Port> port_;
    // errno of the last failure of config_io(), and whether it came from the
    // line settings rather than from open(). Worker thread only.
    int erro_ = 0;
    bool erro_ao_configurar_ = false;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
