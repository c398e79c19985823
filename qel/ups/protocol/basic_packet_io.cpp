#include "qel/ups/protocol/basic_packet_io.hpp"

#include "qel/ups/protocol/command_factory.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_identidade.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"
#include "qel/ups/protocol/packet_matcher.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "torvi/thread_priority.hpp"
#include "torvi/texto.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

namespace {

// After an end-of-file the next read waits this long. A hung-up tty (a
// vanished pty, an unplugged USB adapter) returns end-of-file at once and
// for ever; re-reading immediately would spin a core until a write fails
// and reopens the port.
constexpr std::chrono::milliseconds EOF_PAUSE{100};

// Identification requests sent to confirm responses between two data
// packets (or probes). A real UPS needs one (two after a stray frame came in
// between); the limit keeps a device whose answers never agree, or a burst
// of noise, from keeping the line busy.
constexpr int MAX_PEDIDOS_CONFIRMACAO = 3;

// Identification requests on an open port without any answer before the
// engine says that nothing answers: both generations asked twice.
constexpr int SONDAGENS_ATE_SEM_RESPOSTA = 4;

// Received bytes held for one trace line at most: noise that never makes a
// frame is written in lines of this size.
constexpr std::size_t TRACO_MAXIMO = 64;

// A one-shot timer whose handler runs only if it was neither cancelled nor
// re-armed in the meantime. Asio's cancel() cannot recall a handler that has
// already been queued, so each arming gets a number and a stale handler
// sees that its number is no longer current. Used only on the worker thread
// (or while the loop is not running).
class OneShotTimer {
public:
    explicit OneShotTimer(boost::asio::io_context& io) : timer_(io) {}

    template <class Handler>
    void arm(std::chrono::steady_clock::duration duration, Handler handler)
    {
        const unsigned armed = ++sequence_;
        timer_.expires_after(duration);
        timer_.async_wait([this, armed, handler](const boost::system::error_code& error) {
            if (!error && armed == sequence_)
                handler();
        });
    }

    void cancel()
    {
        ++sequence_;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    unsigned sequence_ = 0;
};

template <class Signal, class... Args>
void emit_guarded(const char* prefix, Signal& signal, Args&&... args)
{
    try {
        signal(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << prefix << e.what();
    }
}

} // namespace

struct BasicPacketIO::Impl {
    Impl(BasicPacketIO& owner, bool ignore_eof, Timings timings)
        : owner_(owner), timings_(timings), reopen_timer_(io_), silence_timer_(io_),
          probe_timer_(io_), eof_timer_(io_), ignore_eof_(ignore_eof),
          probe_list_{&CommandFactory20::instance_, &CommandFactory10::instance_},
          contadores_(std::make_shared<ContadoresQuadros>()), traco_(traco_ligado())
    {
    }

    BasicPacketIO& owner_;
    const Timings timings_;

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    OneShotTimer reopen_timer_;
    OneShotTimer silence_timer_;
    OneShotTimer probe_timer_;
    OneShotTimer eof_timer_;
    std::thread worker_;

    // Pacing, shared by command callers only.
    std::mutex pacing_mutex_;
    std::chrono::steady_clock::time_point last_paced_write_ = std::chrono::steady_clock::time_point::min();

    const bool ignore_eof_;
    std::atomic<const CommandFactory*> current_factory_{nullptr};
    std::deque<const CommandFactory*> probe_list_;

    std::mutex dispatch_mutex_;
    SerialPacketUnmarshaller unmarshaller_;
    ConfirmacaoIdentidade confirmacao_;
    int pedidos_confirmacao_ = 0;
    std::uint8_t read_buffer_ = 0;

    // Incremented whenever the channel is replaced or the loop abandoned;
    // completions carrying an older number belong to a channel that is gone.
    unsigned generation_ = 0;
    // Frames waiting for the channel, written one at a time so that two
    // frames never interleave.
    std::deque<Bytes> write_queue_;
    bool writing_ = false;

    std::shared_ptr<ContadoresQuadros> contadores_;
    // The cause last reported on diagnostico_signal; worker thread (and
    // start()).
    std::optional<DiagnosticoPorta> diagnostico_;
    // Identification requests since the port opened or a UPS last answered.
    int sondagens_ = 0;
    bool respondeu_ = false; // a response was dispatched by the last frame
    const bool traco_;
    Bytes recebidos_traco_; // bytes of the frame under way, for the trace

    void run();
    void try_config_io();
    void try_connection_command();
    void pedir_confirmacao(const CommandFactory& factory);
    void read_one();
    void handle_read(unsigned generation, const std::error_code& error, std::size_t count);
    void check_buffer(std::uint8_t byte);
    bool create_packet_and_dispatch(const Bytes& payload);
    void handle_silence();
    void write_packet(Bytes frame);
    void start_write();
    void handle_write(unsigned generation, const std::error_code& error);
    void diagnosticar(const DiagnosticoPorta& diagnostico);
    void rejeitar(MotivoQuadro motivo);
    void tracar_recebidos(const char* nota);

    template <class Matcher, class Signal>
    boost::signals2::connection listen(Signal& signal, std::shared_ptr<Matcher> matcher);
};

void BasicPacketIO::Impl::run()
{
    // This thread stores readings and events, a power failure among them,
    // within a millisecond or two of the frame's last byte; on a machine of
    // two cores it must not queue behind the web's threads. Where the
    // process may not raise a priority (not root) it stays as it is.
    Torvi::set_thread_niceness(BasicPacketIO::link_niceness);
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            // Handlers catch what they expect; whatever else escapes must not
            // end the thread, let alone the process.
            Torvi::Diagnostico() << "BasicPacketIO::run(): " << e.what();
        }
    }
}

void BasicPacketIO::Impl::try_config_io()
{
    probe_timer_.cancel();
    // A write error may reopen while a read error's reopen is pending;
    // a second reopen would throw away the port just opened.
    reopen_timer_.cancel();
    eof_timer_.cancel();
    ++generation_;
    bool opened = false;
    try {
        opened = owner_.config_io();
    } catch (const std::exception&) {
        // Same as a port that does not open: retried below.
        opened = false;
    }
    write_queue_.clear();
    writing_ = false;
    // Whatever answers on a reopened port says who it is anew.
    confirmacao_.esquecer();
    if (opened) {
        // A partial frame from the previous port is not continued here.
        unmarshaller_.reset();
        recebidos_traco_.clear();
        sondagens_ = 0;
        try_connection_command();
        read_one();
    } else {
        diagnosticar(owner_.diagnostico_abertura());
        reopen_timer_.arm(timings_.reopen, [this] { try_config_io(); });
    }
}

void BasicPacketIO::Impl::diagnosticar(const DiagnosticoPorta& diagnostico)
{
    if (diagnostico_ && *diagnostico_ == diagnostico)
        return;
    diagnostico_ = diagnostico;
    emit_guarded("diagnostico_signal error: ", owner_.diagnostico_signal, diagnostico);
}

void BasicPacketIO::Impl::rejeitar(MotivoQuadro motivo)
{
    contadores_->contar(motivo);
    if (traco_) {
        const std::string nota = std::string("quadro rejeitado: ") + motivo_quadro_text(motivo);
        tracar_recebidos(nota.c_str());
    }
}

void BasicPacketIO::Impl::tracar_recebidos(const char* nota)
{
    if (recebidos_traco_.empty())
        return;
    const std::string linha = linha_traco(owner_.descricao(), "<=", recebidos_traco_.data(),
                                          recebidos_traco_.size(), nota);
    Torvi::diagnostico(linha);
    recebidos_traco_.clear();
}

void BasicPacketIO::Impl::try_connection_command()
{
    pedidos_confirmacao_ = 0;
    if (++sondagens_ > SONDAGENS_ATE_SEM_RESPOSTA) {
        DiagnosticoPorta mudo;
        mudo.situacao = SituacaoPorta::SemResposta;
        mudo.dispositivo = owner_.descricao();
        diagnosticar(mudo);
    }
    const CommandFactory* factory = probe_list_.front();
    write_packet(SerialPacketMarshaller::marshall(factory->get_comando(Types::INICIAR_COMUNICACAO)));
    probe_timer_.arm(timings_.probe, [this] { try_connection_command(); });
    probe_list_.pop_front();
    probe_list_.push_back(factory);
}

void BasicPacketIO::Impl::read_one()
{
    const unsigned generation = generation_;
    owner_.async_read(&read_buffer_, 1, [this, generation](const std::error_code& error, std::size_t count) {
        handle_read(generation, error, count);
    });
}

void BasicPacketIO::Impl::handle_read(unsigned generation, const std::error_code& error, std::size_t count)
{
    if (generation != generation_)
        return;
    if (error) {
        if (ignore_eof_ && error == end_of_file()) {
            eof_timer_.arm(EOF_PAUSE, [this] { read_one(); });
            return;
        }
        current_factory_ = nullptr;
        reopen_timer_.arm(timings_.reopen, [this] { try_config_io(); });
        emit_guarded("read_error_signal error: ", owner_.read_error_signal, error);
        return;
    }
    if (count > 0)
        check_buffer(read_buffer_);
    read_one();
}

void BasicPacketIO::Impl::check_buffer(std::uint8_t byte)
{
    using Estado = SerialPacketUnmarshaller;
    const bool fora_de_quadro = &unmarshaller_.state() == &Estado::InitialState::instance();
    if (traco_)
        recebidos_traco_.push_back(byte);
    const bool completo = unmarshaller_.process(byte);
    if (traco_ && fora_de_quadro && &unmarshaller_.state() != &Estado::InitialState::instance() &&
        recebidos_traco_.size() > 1) {
        // Bytes before this start byte belonged to no frame.
        recebidos_traco_.pop_back();
        tracar_recebidos("fora de quadro");
        recebidos_traco_.push_back(byte);
    }
    switch (unmarshaller_.rejeicao()) {
    case Estado::Rejeicao::Comprimento:
        rejeitar(MotivoQuadro::Comprimento);
        break;
    case Estado::Rejeicao::Checksum:
        rejeitar(MotivoQuadro::Checksum);
        break;
    case Estado::Rejeicao::ByteFinal:
        rejeitar(MotivoQuadro::ByteFinal);
        break;
    case Estado::Rejeicao::Nenhuma:
        break;
    }
    if (!completo) {
        if (traco_ && recebidos_traco_.size() >= TRACO_MAXIMO)
            tracar_recebidos("fora de quadro");
        return;
    }
    if (traco_)
        tracar_recebidos(nullptr);
    const std::uint8_t* frame = unmarshaller_.buffer();
    const Bytes payload(frame + 2, frame + unmarshaller_.count() - 2);
    unmarshaller_.reset();
    try {
        respondeu_ = false;
        if (create_packet_and_dispatch(payload))
            silence_timer_.arm(timings_.silence, [this] { handle_silence(); });
        if (respondeu_) {
            sondagens_ = 0;
            DiagnosticoPorta ok;
            ok.situacao = SituacaoPorta::Respondendo;
            ok.dispositivo = owner_.descricao();
            diagnosticar(ok);
        }
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "Packet handling error: " << e.what();
    }
}

bool BasicPacketIO::Impl::create_packet_and_dispatch(const Bytes& payload)
{
    if (payload.empty()) {
        rejeitar(MotivoQuadro::Comprimento);
        return false;
    }
    std::lock_guard<std::mutex> lock(dispatch_mutex_);
    const PacoteClassificado pacote = classificar_pacote(payload);
    if (pacote.dados) {
        // A new moment on the line: a burst of noise that used up the
        // requests to confirm does not keep a later response from being
        // confirmed (a command's acknowledgement waits for one).
        pedidos_confirmacao_ = 0;
        owner_.pacote_dados_signal(*pacote.dados);
        return true;
    }
    if (pacote.resposta) {
        // An identity (a device, its configuration, the command factory)
        // is taken only when the UPS says it twice in a row.
        if (!confirmacao_.confirma(payload)) {
            pedir_confirmacao(pacote.resposta->get_command_factory());
            return false;
        }
        pedidos_confirmacao_ = 0;
        owner_.pacote_resposta_signal(*pacote.resposta);
        current_factory_ = &pacote.resposta->get_command_factory();
        probe_timer_.cancel();
        respondeu_ = true;
        return true;
    }
    // A type letter the system knows with a length it does not, or a letter
    // it does not know at all.
    rejeitar(payload[0] == 'D' || payload[0] == 'S' ? MotivoQuadro::Comprimento : MotivoQuadro::TipoDesconhecido);
    return false;
}

void BasicPacketIO::Impl::pedir_confirmacao(const CommandFactory& factory)
{
    if (pedidos_confirmacao_ >= MAX_PEDIDOS_CONFIRMACAO)
        return;
    ++pedidos_confirmacao_;
    write_packet(SerialPacketMarshaller::marshall(factory.get_comando(Types::INICIAR_COMUNICACAO)));
    // Also in the generation of the UPS already identified, which may answer
    // only its own (the stray frame's generation says nothing about it).
    const CommandFactory* atual = current_factory_.load();
    if (atual && atual != &factory)
        write_packet(SerialPacketMarshaller::marshall(atual->get_comando(Types::INICIAR_COMUNICACAO)));
}

void BasicPacketIO::Impl::handle_silence()
{
    emit_guarded("timeout_signal error: ", owner_.timeout_signal);
    try_connection_command();
}

void BasicPacketIO::Impl::write_packet(Bytes frame)
{
    write_queue_.push_back(std::move(frame));
    if (!writing_)
        start_write();
}

void BasicPacketIO::Impl::start_write()
{
    writing_ = true;
    const unsigned generation = generation_;
    // std::deque keeps the front element in place while others are added.
    const Bytes& frame = write_queue_.front();
    if (traco_) {
        Torvi::diagnostico(linha_traco(owner_.descricao(), "=>", frame.data(), frame.size()));
    }
    owner_.async_write(frame.data(), frame.size(), [this, generation](const std::error_code& error, std::size_t) {
        handle_write(generation, error);
    });
}

void BasicPacketIO::Impl::handle_write(unsigned generation, const std::error_code& error)
{
    if (generation != generation_)
        return;
    if (error) {
        try_config_io();
        return;
    }
    write_queue_.pop_front();
    if (write_queue_.empty())
        writing_ = false;
    else
        start_write();
}

template <class Matcher, class Signal>
boost::signals2::connection BasicPacketIO::Impl::listen(Signal& signal, std::shared_ptr<Matcher> matcher)
{
    // The slot owns the matcher, so an emission already under way when the
    // wait ends still finds it alive; the caller's scoped connection
    // detaches it.
    return signal.connect([matcher](const auto& pacote) { (*matcher)(pacote); });
}

BasicPacketIO::BasicPacketIO(bool ignore_eof, Timings timings)
    : impl_(std::make_unique<Impl>(*this, ignore_eof, timings))
{
}

BasicPacketIO::~BasicPacketIO()
{
    stop();
}

void BasicPacketIO::start()
{
    Impl& d = *impl_;
    if (d.worker_.joinable())
        return;
    d.io_.restart();
    d.work_.emplace(d.io_.get_executor());
    // A restarted engine says anew what it finds.
    d.diagnostico_.reset();
    // On the calling thread: the loop is not running yet, so nothing else
    // touches the engine's state.
    d.try_config_io();
    d.worker_ = std::thread([&d] { d.run(); });
}

void BasicPacketIO::stop()
{
    Impl& d = *impl_;
    if (!d.worker_.joinable())
        return;
    emit_guarded("connection_closed_signal error: ", connection_closed_signal);
    d.current_factory_ = nullptr;
    d.work_.reset();
    d.io_.stop();
    d.worker_.join();
    d.worker_ = std::thread();
    // What the loop left pending stays queued in it; make sure none of it
    // acts when the loop runs again after a restart.
    d.reopen_timer_.cancel();
    d.silence_timer_.cancel();
    d.probe_timer_.cancel();
    d.eof_timer_.cancel();
    ++d.generation_;
}

bool BasicPacketIO::send_command(Types::ComandoUPS comando)
{
    const CommandFactory* factory = impl_->current_factory_.load();
    if (!factory)
        throw Exception("Equipamento nao conectado");
    const Bytes payload = factory->get_comando(comando);
    if (comando != Types::ATIVAR_INVERSOR && comando != Types::DESATIVAR_INVERSOR) {
        send_command(payload);
        return true;
    }
    // The matcher listens before the command goes out: a device that
    // answers at once must not be taken for one that refused.
    auto matcher = std::make_shared<InversorMatcher>(impl_->dispatch_mutex_, comando == Types::ATIVAR_INVERSOR);
    boost::signals2::scoped_connection listening = impl_->listen(pacote_dados_signal, matcher);
    send_command(payload);
    return matcher->timed_wait(impl_->timings_.ack);
}

bool BasicPacketIO::send_command(Types::ComandoUPS comando, double valor, double* informado)
{
    const CommandFactory* factory = impl_->current_factory_.load();
    if (!factory)
        throw Exception("Equipamento nao conectado");
    const Bytes payload = factory->get_comando(comando, valor);
    const Bytes pergunta = factory->get_comando(Types::INICIAR_COMUNICACAO);
    auto matcher = std::make_shared<ComandoValorMatcher>(impl_->dispatch_mutex_, comando, valor);
    boost::signals2::scoped_connection listening = impl_->listen(pacote_resposta_signal, matcher);
    send_command(payload);
    // The UPS reports its configuration only when asked.
    send_command(pergunta);
    const bool confirmado = matcher->timed_wait(impl_->timings_.ack);
    if (informado)
        matcher->informado(*informado);
    return confirmado;
}

void BasicPacketIO::send_command(const Bytes& payload)
{
    Impl& d = *impl_;
    Bytes frame = SerialPacketMarshaller::marshall(payload);
    // Held while sleeping, so that concurrent callers are paced against
    // each other too.
    std::lock_guard<std::mutex> lock(d.pacing_mutex_);
    if (d.last_paced_write_ != std::chrono::steady_clock::time_point::min())
        std::this_thread::sleep_until(d.last_paced_write_ + d.timings_.pacing);
    boost::asio::post(d.io_, [&d, frame = std::move(frame)]() mutable { d.write_packet(std::move(frame)); });
    d.last_paced_write_ = std::chrono::steady_clock::now();
}

void BasicPacketIO::usar_contadores(std::shared_ptr<ContadoresQuadros> contadores)
{
    if (contadores)
        impl_->contadores_ = std::move(contadores);
}

QuadrosRejeitados BasicPacketIO::quadros_rejeitados() const
{
    return impl_->contadores_->snapshot();
}

DiagnosticoPorta BasicPacketIO::diagnostico_abertura() const
{
    DiagnosticoPorta d;
    d.situacao = SituacaoPorta::ErroAbertura;
    d.dispositivo = descricao();
    d.detalhe = "canal indisponível";
    return d;
}

std::string BasicPacketIO::descricao() const
{
    return "canal";
}

const CommandFactory* BasicPacketIO::current_factory() const
{
    return impl_->current_factory_.load();
}

bool BasicPacketIO::running() const
{
    return impl_->worker_.joinable();
}

const BasicPacketIO::Timings& BasicPacketIO::timings() const
{
    return impl_->timings_;
}

std::error_code BasicPacketIO::end_of_file()
{
    return boost::system::error_code(boost::asio::error::eof);
}

boost::asio::io_context& BasicPacketIO::io_context()
{
    return impl_->io_;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
