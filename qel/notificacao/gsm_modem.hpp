#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <regex>

#include "qel/ups/types.hpp"
#include "torvi/contagem_envios.hpp"

namespace QEL {
namespace DB {
class BasicORMapper;
namespace Model { class Equipamento; }
}
namespace Server {
class Config;
}

// Sends an SMS for each signalled event to every recipient whose address is
// a phone number subscribed to that event type, through a GSM modem on the
// serial port "gsm.porta" (38400 baud, 8N1, RTS/CTS) in text mode.
//
// The listener only queues the event; the modem's own thread (started at the
// first event) takes the queue in order and talks to the modem, so the UPS
// link never waits for it. Each command has a limit (limites_do_servidor:
// 2 s, 15 s for the text); failures go to standard error and never stop the
// other recipients.
//
// The modem is set up ("AT", "AT+CREG?", "AT+CSQ", "AT+CMGF=1",
// "AT+CSCS=\"IRA\"") when the port is opened, and the port is kept open
// while it works. Before each message the port is checked: when "gsm.porta"
// names another device, or the line hung up (a modem unplugged), it is
// closed and the configured one opened and set up at once. When an
// exchange fails (error answer, no answer in time, write or read error)
// or the set-up fails, the port is closed, and the next message opens it
// and sets the modem up again once the pause (5 s) has passed since the
// failure: a modem that was reset or plugged back needs no restart.
//
// Texts go out in plain ASCII (IRA), accents taken off: the GSM alphabet
// lacks most Portuguese letters, and UCS2 would cut a message to 70
// characters.
//
// Lock order: the queue mutex is the only lock and is never held while
// talking to the modem or the database.
class GSMModem {
public:
    using TipoEvento = UPS::Types::TipoEvento;

    // "+" followed by at least eight digits and nothing else.
    static const std::regex phone_no_re_;
    static bool eh_telefone(const std::string& endereco);

    // How long each AT exchange may take: the server's are 2 s for a command
    // and 15 s for a message's text; tests of a silent modem shorten them.
    // The pause before the port is opened again after a failure is 5 s;
    // tests shorten it too.
    struct Limites {
        std::chrono::milliseconds comando;
        std::chrono::milliseconds texto;
        std::chrono::milliseconds pausa;
    };
    static const Limites limites_do_servidor;

    GSMModem(DB::BasicORMapper& mapper, Server::Config& config);
    GSMModem(DB::BasicORMapper& mapper, Server::Config& config, Limites limites);
    // Stops the thread: a message being written to the modem is finished,
    // the recipients and events after it are dropped (and counted on
    // standard error); then the port is closed.
    ~GSMModem();
    GSMModem(const GSMModem&) = delete;
    GSMModem& operator=(const GSMModem&) = delete;

    // The listener of the controller's evento_signal (on the UPS link's
    // thread, under the controller's lock): queues the model's description
    // and the type. The device's model must be loaded; otherwise this throws
    // "Cannot load object; container is read-only".
    void event_arrived(const DB::Model::Equipamento& equipamento, TipoEvento tipo);

    // Events queued and not yet taken by the modem's thread.
    std::size_t pendentes() const;

    // Every SMS to a subscribed number: sent (the modem confirmed it) or
    // failed (modem set-up or sending failed, or dropped at a stop).
    const Torvi::ContagemEnvios& envios() const { return envios_; }

private:
    struct Linha;   // event loop, timer and port, kept out of this header
    class Command;  // one AT exchange
    using Pendente = std::pair<std::string, TipoEvento>;

    void run();
    // Moves the next event into `pendente`; false after waiting 30 s in vain
    // or when stopping.
    bool get_evento(Pendente& pendente);
    void send_messages(const Pendente& pendente);
    // The port open on the configured device and the modem set up: true at
    // once when it already is; otherwise (re)opens it, waiting first for the
    // pause after a failure. False when that failed or the server stops.
    bool init_port();
    // Closes the port after a failure; the next opening waits the pause.
    void fechar_apos_falha();
    // True when the line hung up or the device is gone.
    bool porta_perdida() const;
    // One AT exchange within `limite`. When `interrompivel`, a stop request
    // ends the wait for the answer once the text is written.
    bool send_command(const std::string& text, std::chrono::milliseconds limite, std::string& answer,
                      bool interrompivel = true);
    void fechar_porta();

    std::deque<Pendente> queue_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool parar_ = false;  // guarded by mutex_
    // Also read by the command loop, which must not take the mutex.
    std::atomic<bool> parando_{false};
    DB::BasicORMapper& mapper_;
    Server::Config& config_;
    const Limites limites_;
    std::unique_ptr<Linha> linha_;
    Torvi::ContagemEnvios envios_;
    std::thread thread_;  // started by the first event_arrived, under mutex_
};

} // namespace QEL
