#include "qel/ups/protocol/serial_packet_io.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace QEL {
namespace UPS {
namespace Protocol {

struct SerialPacketIO::Port {
    explicit Port(boost::asio::io_context& io) : port(io) {}
    boost::asio::serial_port port;
};

namespace {

[[noreturn]] void throw_errno(const char* what)
{
    throw boost::system::system_error(errno, boost::system::system_category(), what);
}

// Raw mode first (no line editing, echo or character translation: the
// protocol is binary), then the line settings in the device's order. Throws
// boost::system::system_error when the descriptor is not a terminal or
// refuses a setting.
void apply_line_settings(boost::asio::serial_port& port)
{
    using boost::asio::serial_port_base;
    const int fd = port.native_handle();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw_errno("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw_errno("tcsetattr");

    port.set_option(serial_port_base::baud_rate(2400));
    port.set_option(serial_port_base::character_size(8));
    port.set_option(serial_port_base::parity(serial_port_base::parity::none));
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
    port.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none));

    // Stated here rather than left to how Asio maps the options above.
    if (::tcgetattr(fd, &tio) != 0)
        throw_errno("tcgetattr");
    tio.c_cflag &= ~(PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_iflag |= IGNPAR;
    tio.c_iflag &= ~(IXON | IXOFF);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw_errno("tcsetattr");
}

} // namespace

SerialPacketIO::SerialPacketIO(std::string device, bool ignore_eof, Timings timings)
    : BasicPacketIO(ignore_eof, timings), device_(std::move(device))
{
}

SerialPacketIO::~SerialPacketIO()
{
    // The worker thread may be using the port; it must end before the port
    // goes away.
    stop();
}

bool SerialPacketIO::config_io()
{
    // Replacing the port abandons whatever was pending on the old one.
    port_ = std::make_unique<Port>(io_context());
    // Non-blocking: opening a line without carrier would otherwise wait for
    // one. Opened here rather than by Asio, which applies terminal settings
    // inside open() and so would turn a settings failure into an open failure
    // with a half-configured descriptor.
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        erro_ = errno;
        erro_ao_configurar_ = false;
        return false;
    }
    boost::system::error_code error;
    port_->port.assign(fd, error);
    if (error) {
        ::close(fd);
        erro_ = error.value();
        erro_ao_configurar_ = true;
        return false;
    }
    try {
        apply_line_settings(port_->port);
    } catch (const boost::system::system_error& e) {
        erro_ = e.code().value();
        erro_ao_configurar_ = true;
        // Not a usable serial line (for example not a terminal at all):
        // handled like a device that does not open.
        port_->port.close(error);
        return false;
    }
    return true;
}

DiagnosticoPorta SerialPacketIO::diagnostico_abertura() const
{
    return diagnosticar_abertura(device_, erro_, erro_ao_configurar_);
}

void SerialPacketIO::async_read(std::uint8_t* buffer, std::size_t size, Completion completion)
{
    boost::asio::async_read(port_->port, boost::asio::buffer(buffer, size),
                            [completion = std::move(completion)](const boost::system::error_code& error,
                                                                 std::size_t count) {
                                completion(error, count);
                            });
}

void SerialPacketIO::async_write(const std::uint8_t* data, std::size_t size, Completion completion)
{
    boost::asio::async_write(port_->port, boost::asio::buffer(data, size),
                             [completion = std::move(completion)](const boost::system::error_code& error,
                                                                  std::size_t count) {
                                 completion(error, count);
                             });
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
