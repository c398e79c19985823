#ifndef QEL_UPS_PROTOCOL_ABSTRACT_PACKET_IO_HPP
#define QEL_UPS_PROTOCOL_ABSTRACT_PACKET_IO_HPP

#include "qel/ups/protocol/packet_io_diagnostico.hpp"
#include "qel/ups/types.hpp"

#include <boost/signals2/signal.hpp>

#include <system_error>

namespace QEL {
namespace UPS {
namespace Protocol {

class PacoteDados;    // qel/ups/protocol/pacote_dados.hpp
class PacoteResposta; // qel/ups/protocol/pacote_resposta.hpp

// The UPS link as the rest of the server sees it: packets, silence, read
// errors and shutdown come out as signals; commands go in.
//
// Listeners are called synchronously, in connection order, on the thread of
// the engine that received the bytes (connection_closed_signal: on the
// thread that calls stop()). A packet lives only while its signal runs, so
// listeners copy what they want to keep. A standard exception thrown by a
// listener is written to standard error by the engine and goes no further.
class AbstractPacketIO {
public:
    // Nothing dispatched for the silence period (3 s) after a packet.
    boost::signals2::signal<void()> timeout_signal;
    // stop() shut a running link down.
    boost::signals2::signal<void()> connection_closed_signal;
    // A read on the port failed (end-of-file is not reported). Asio's codes
    // converted to the standard type: compare them with std::errc values or
    // print message(); the value is the errno of the failed read.
    boost::signals2::signal<void(const std::error_code&)> read_error_signal;
    boost::signals2::signal<void(const PacoteDados&)> pacote_dados_signal;
    boost::signals2::signal<void(const PacoteResposta&)> pacote_resposta_signal;
    // What is wrong with the port (or that a UPS answers on it), once per
    // change of cause: a port retried for hours with the same fault says so
    // once.
    boost::signals2::signal<void(const DiagnosticoPorta&)> diagnostico_signal;

    virtual ~AbstractPacketIO();

    virtual void start() = 0;
    virtual void stop() = 0;

    // Commands without value (0-3). Throws Exception("Equipamento nao
    // conectado") while no device is identified, or the command factory's
    // error. Returns whether the UPS confirmed it (commands other than the
    // inverter ones are confirmed by being written). Blocks the caller, up
    // to about 3.4 s.
    virtual bool send_command(Types::ComandoUPS comando) = 0;
    // Value commands (4-10): amperes for the charger current, volts
    // otherwise. Same errors; true when the UPS reports the new value. When
    // `informado` is given and the UPS reported this setting during the
    // wait, it receives the value reported last (the one that matched on
    // success); otherwise it is left alone.
    virtual bool send_command(Types::ComandoUPS comando, double valor, double* informado = nullptr) = 0;

protected:
    AbstractPacketIO() = default;
    AbstractPacketIO(const AbstractPacketIO&) = delete;
    AbstractPacketIO& operator=(const AbstractPacketIO&) = delete;
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
