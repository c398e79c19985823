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
// other recipients. The modem is set up once ("AT", "AT+CREG?", "AT+CSQ",
// "AT+CMGF=1") and the port kept open after the first success; a failed
// setup is tried again for the next recipient and event.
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
    struct Limites {
        std::chrono::milliseconds comando;
        std::chrono::milliseconds texto;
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
    bool init_port();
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
