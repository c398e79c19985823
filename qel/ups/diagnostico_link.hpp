#ifndef QEL_UPS_DIAGNOSTICO_LINK_HPP
#define QEL_UPS_DIAGNOSTICO_LINK_HPP

#include "qel/ups/protocol/packet_io_diagnostico.hpp"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace QEL {
namespace DB {
class BasicORMapper;
}
namespace UPS {
namespace Protocol {
class PacketIOPortFinder;
class PacoteDados;
} // namespace Protocol
class Controller;

// What the operator is told about the UPS link, where the operator looks:
// each change of what is wrong with the port (or that a UPS answers again)
// and every event the controller stores is one line with its time on
// standard error (the error file of the daemon); the port's changes also go
// to the log table; the pages ask for a snapshot (the alarm banner, the
// home and status pages).
//
// The snapshot has its own lock, taken after the controller's (the event
// listener runs under it) and never around a call out, so pages that hold
// the controller's handle may still ask for it.
class DiagnosticoLink {
public:
    // The state the pages show.
    struct Painel {
        bool conectado = false;          // a UPS is identified
        bool em_bateria = false;         // of the last reading
        bool bateria_baixa = false;
        bool sobrecarga = false;
        bool bypass = false;
        // Local time of the last plausible reading; nothing before one.
        std::optional<std::chrono::system_clock::time_point> ultima_leitura;
        // The last cause reported by the link; nothing before the first.
        std::optional<Protocol::DiagnosticoPorta> porta;
        Protocol::QuadrosRejeitados quadros;

        bool alarme() const { return !conectado || em_bateria || bateria_baixa || sobrecarga || bypass; }
    };

    // Where lines go (standard error unless a test says otherwise).
    using Saida = std::function<void(const std::string& linha)>;

    DiagnosticoLink(DB::BasicORMapper& mapper, Saida saida = Saida());
    ~DiagnosticoLink();
    DiagnosticoLink(const DiagnosticoLink&) = delete;
    DiagnosticoLink& operator=(const DiagnosticoLink&) = delete;

    // Listens to the link's diagnostics and readings and to the controller's
    // events; both must outlive this object's connections (it disconnects
    // in its destructor).
    void conectar(Protocol::PacketIOPortFinder& link, Controller& controller);

    Painel painel() const;

    // What the link said last, for the operator (UTF-8); empty before the
    // first diagnostic.
    std::string texto_porta() const;

    void receber_diagnostico(const Protocol::DiagnosticoPorta& diagnostico);
    void receber_leitura(const Protocol::PacoteDados& pacote);
    void receber_evento(int tipo);

private:
    void escrever(const std::string& texto);

    DB::BasicORMapper& mapper_;
    Saida saida_;
    Protocol::PacketIOPortFinder* link_ = nullptr;
    Controller* controller_ = nullptr;
    mutable std::mutex mutex_;
    Painel painel_;
    boost::signals2::scoped_connection c_diagnostico_, c_dados_, c_evento_;
};

// The local time as "dd/mm/aaaa hh:mm:ss".
std::string hora_local(std::chrono::system_clock::time_point t);


} // namespace UPS
} // namespace QEL

#endif
