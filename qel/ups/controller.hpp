#ifndef QEL_UPS_CONTROLLER_HPP
#define QEL_UPS_CONTROLLER_HPP

#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/gravacao_adiavel.hpp"
#include "qel/ups/leitura_plausivel.hpp"
#include "qel/ups/serie_recente.hpp"
#include "qel/ups/types.hpp"

#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace QEL {
namespace DB {
class BasicORMapper;
}
namespace UPS {
namespace Protocol {
class PacoteDados;
class PacoteResposta;
} // namespace Protocol

// Turns the packet stream of the UPS link into the device model: identifies
// the UPS and its configuration in the database, keeps the current device,
// stores every reading and derived event, and announces each stored event
// row on evento_signal.
//
// One mutex guards the current device, every write of readings, events and
// configurations, and the emission of evento_signal. It is not recursive:
// listeners of evento_signal already run under it and must never call
// equipamento_atual().
//
// Handlers run on the I/O thread that delivered the event (the
// connection-closed one on the thread that stops the link). Exceptions from
// the database or the protocol leave them and the state stays as it was.
//
// Rows of readings and events never hold the device back: what the database
// refuses (a full disk) waits in memory (GravacaoAdiavel) while the state
// and evento_signal advance, and is written at the next write or by the
// controller's own retry thread, which takes the mutex every
// `retentativa` while rows wait and sleeps otherwise.
//
// Readings outside physical ranges, or of the other protocol generation
// than the identified UPS's, are refused and counted (rejeicoes()).
//
// Besides the runs it stores, it keeps the current device's accepted
// readings of the last two minutes, one per second, in memory (the
// charts draw them as they changed); also under the mutex, emptied when the
// device is dropped or another one is identified.
class Controller {
public:
    using Equipamento = DB::Model::Equipamento;
    using TipoEvento = Types::TipoEvento;
    using EventoSignal = boost::signals2::signal<void(const Equipamento&, TipoEvento)>;

    // Stateless states, one instance each.
    class State {
    public:
        virtual void process_dados(Controller& controller, const Protocol::PacoteDados& pacote) const = 0;
        virtual void process_resposta(Controller& controller, const Protocol::PacoteResposta& pacote) const = 0;
        virtual void process_timeout(Controller& controller) const = 0;
        virtual void process_connection_closed(Controller& controller) const = 0;

    protected:
        constexpr State() = default;
        ~State() = default;
    };

    // No device identified: only a response packet matters.
    class WaitResposta : public State {
    public:
        static const WaitResposta& instance() { return _instance; }
        void process_dados(Controller&, const Protocol::PacoteDados&) const override {}
        void process_resposta(Controller& controller, const Protocol::PacoteResposta& pacote) const override;
        void process_timeout(Controller&) const override {}
        void process_connection_closed(Controller&) const override {}

    private:
        constexpr WaitResposta() = default;
        static const WaitResposta _instance;
    };

    // A device is identified: readings are stored, silence or a stopped link
    // drops it.
    class WaitDados : public State {
    public:
        static const WaitDados& instance() { return _instance; }
        void process_dados(Controller& controller, const Protocol::PacoteDados& pacote) const override;
        void process_resposta(Controller& controller, const Protocol::PacoteResposta& pacote) const override;
        void process_timeout(Controller& controller) const override;
        void process_connection_closed(Controller& controller) const override;

    private:
        constexpr WaitDados() = default;
        static const WaitDados _instance;
    };

    // The current device for readers on other threads (web, console, SNMP).
    // Holds the controller's mutex while any copy lives, so keep it only
    // while reading, and never take one from an evento_signal listener.
    class EquipamentoAtual {
    public:
        // The device; throws Protocol::Exception("Equipamento nao conectado")
        // when none is identified.
        Equipamento* operator->() const;
        Equipamento& operator*() const { return *operator->(); }
        // Throws like operator-> when no device is identified.
        void check_connected() const;
        explicit operator bool() const { return equipamento_ != nullptr; }
        // The device's readings of the last seconds, one per second; copy
        // what is needed (SerieRecente::janela) while the handle lives.
        // Throws like operator-> when no device is identified.
        const SerieRecente& serie_recente() const;

    private:
        friend class Controller;
        EquipamentoAtual(std::shared_ptr<std::unique_lock<std::mutex>> lock, Equipamento* equipamento,
                         const SerieRecente& serie)
            : lock_(std::move(lock)), equipamento_(equipamento), serie_(&serie) {}

        std::shared_ptr<std::unique_lock<std::mutex>> lock_;
        Equipamento* equipamento_;
        const SerieRecente* serie_;
    };

    // The mapper must outlive the controller. Starts reset (no device).
    explicit Controller(DB::BasicORMapper& mapper,
                        std::chrono::milliseconds retentativa = std::chrono::seconds(5));
    // Tries once more to write the rows still waiting and reports those that
    // are lost.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Connect these to the packet I/O signals (see connect()).
    void handle_pacote_dados(const Protocol::PacoteDados& pacote);
    void handle_pacote_resposta(const Protocol::PacoteResposta& pacote);
    void handle_timeout();
    void handle_connection_closed();

    // Drops the current device and waits for the next response. An open
    // run of readings is written back first, so its averages are not lost.
    void reset();

    // Stores an event row of that type for the current device and signals
    // it; nothing without a device.
    void write_evento(TipoEvento tipo);
    // Stores the reading (merged into the open run or as a new data row),
    // then each state change it shows as an event row, signalling each.
    // Nothing without a device.
    void write_evento(const Protocol::PacoteDados& pacote);

    // Finds or stores the model, device and configuration rows of the UPS
    // that sent the response and makes it the current device. True when a
    // new configuration row was stored.
    bool init_equipamento(const Protocol::PacoteResposta& pacote);

    // Locks the mutex for the handle's whole life.
    EquipamentoAtual equipamento_atual();

    const State& state() const { return *state_.load(); }

    // Readings refused for that reason since construction; any thread.
    std::uint64_t rejeicoes(MotivoRejeicao motivo) const
    {
        return rejeicoes_[static_cast<std::size_t>(motivo)].load();
    }

    // Rows waiting for the database to take them. Takes the mutex.
    std::size_t gravacoes_pendentes();

    // For automatic disconnection: slots that track this (track_foreign)
    // are never called once the controller is being destroyed.
    std::weak_ptr<Controller> tracker() const { return tracker_; }

    // Connects the four handlers to the packet I/O interface's
    // timeout_signal, connection_closed_signal, pacote_dados_signal and
    // pacote_resposta_signal (boost::signals2 signals), each tracking this
    // controller. The owner still stops the link before destroying the
    // controller: tracking prevents calls after destruction has begun, not
    // a destruction racing with a call in progress.
    template <typename PacketIO>
    void connect(PacketIO& io);

    EventoSignal evento_signal;

private:
    void set_state(const State& state) { state_.store(&state); }
    void rejeitar(const LeituraImplausivel& leitura);
    // Under the mutex, after every write: wakes the retry thread when rows
    // wait.
    void acordar_retentativa();
    void retentar();

    // Written under the mutex; read without it by the handlers, which may
    // run on several I/O threads.
    std::atomic<const State*> state_;
    DB::BasicORMapper& mapper_;
    std::shared_ptr<Equipamento> equipamento_;
    // The protocol generation of the response that identified the device;
    // 0 without a device. Under the mutex.
    int geracao_ = 0;
    std::mutex mutex_;
    // Under the mutex.
    DB::Model::GravacaoAdiavel gravacao_;
    // The current device's accepted readings; under the mutex.
    SerieRecente serie_recente_;
    std::array<std::atomic<std::uint64_t>, MOTIVOS_REJEICAO> rejeicoes_{};
    const std::chrono::milliseconds retentativa_;
    std::condition_variable retentativa_cv_;
    bool parar_ = false; // under the mutex
    std::thread retentativa_thread_;
    // Owns nothing (no-op deleter); only its expiry matters to tracked slots.
    std::shared_ptr<Controller> tracker_;
};

template <typename PacketIO>
void Controller::connect(PacketIO& io)
{
    using TimeoutSlot = typename std::decay_t<decltype(io.timeout_signal)>::slot_type;
    using ClosedSlot = typename std::decay_t<decltype(io.connection_closed_signal)>::slot_type;
    using DadosSlot = typename std::decay_t<decltype(io.pacote_dados_signal)>::slot_type;
    using RespostaSlot = typename std::decay_t<decltype(io.pacote_resposta_signal)>::slot_type;
    io.timeout_signal.connect(TimeoutSlot([this] { handle_timeout(); }).track_foreign(tracker()));
    io.connection_closed_signal.connect(ClosedSlot([this] { handle_connection_closed(); }).track_foreign(tracker()));
    io.pacote_dados_signal.connect(
        DadosSlot([this](const Protocol::PacoteDados& p) { handle_pacote_dados(p); }).track_foreign(tracker()));
    io.pacote_resposta_signal.connect(
        RespostaSlot([this](const Protocol::PacoteResposta& p) { handle_pacote_resposta(p); })
            .track_foreign(tracker()));
}

} // namespace UPS
} // namespace QEL

#endif
