/*
 * Runs the simulated UPS on one asio io_context: the master of a pseudo-terminal is the line, and
 * UpsModel supplies answer and data payloads that are framed and written one at a time from a
 * bounded queue. Bytes read from the line go through FrameReader into frames, which are logged
 * and, unless the device is silent, vanished or skipping, handed to the model, whose reaction may
 * send a response. Scenario steps come from two Players, the script and standard input, each run
 * in order with waits of its own, and they change the model, the data period or the line itself.
 * An epoch counter, bumped on every open and close of the line, lets completion handlers left from
 * an earlier line return without effect. stop() cancels every pending operation and stops the
 * io_context, which ends run().
 */
#include "simulator.hpp"

#include "tools/upssim/frame_log.hpp"
#include "tools/upssim/frame_reader.hpp"
#include "tools/upssim/pty.hpp"

#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "torvi/texto.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <istream>
#include <random>
#include <unistd.h>

namespace QEL {
namespace UPSSim {

namespace asio = boost::asio;
using boost::system::error_code;
using UPS::Protocol::SerialPacketMarshaller;

namespace {

// How often a line without peer is checked for one.
constexpr auto PEER_POLL = std::chrono::milliseconds(100);
// Beyond this many frames waiting for the line, new ones are dropped: a line
// that does not drain has nobody reading it.
constexpr std::size_t MAX_QUEUE = 64;

// duration_cast truncates toward zero: 0.5 becomes 500 ms expressed in the steady clock's ticks.
std::chrono::steady_clock::duration seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

} // namespace

struct Simulator::Impl {
    // A frame waiting for the line, with the tag given to the tx log (nullptr for an ordinary
    // frame).
    struct Saida {
        Bytes bytes;
        const char* tag;
    };

    // Steps of one source (the script, or standard input) run in order; a
    // "wait" delays only the steps of its own source.
    struct Player {
        Player(asio::io_context& io, std::string nome) : origem(std::move(nome)), timer(io) {}
        std::string origem;
        std::deque<Passo> passos;
        asio::steady_timer timer;
        // While true, play() returns at once. A wait timer or an identification wait sets it, and
        // their completion clears it.
        bool esperando = false;
        // Set only by an AguardarIdentificacao step; cleared by retomar_apos_identificacao.
        bool aguardando_identificacao = false;
    };

    // Members are built in declaration order, so opcoes and io, declared first, are ready when
    // model and the timers use them. The period and alternation flags are copied out because
    // scenario steps change the copies.
    explicit Impl(Opcoes o)
        : opcoes(std::move(o)), signals(io, SIGINT, SIGTERM), input(io), data_timer(io), peer_timer(io),
          silence_timer(io), reappear_timer(io), model(opcoes.config), script_player(io, "script"),
          input_player(io, "stdin"), rng(std::random_device{}())
    {
        model.set_ignorar_comandos(opcoes.ignorar_comandos);
        model.set_estrito(opcoes.estrito);
        periodo = opcoes.periodo;
        alternar_pedidos = opcoes.alternar_pedidos;
        alternar_dados = opcoes.alternar_dados;
    }

    Opcoes opcoes;
    asio::io_context io;
    asio::signal_set signals;
    std::unique_ptr<asio::posix::stream_descriptor> line;
    std::string slave_path;
    unsigned epoch = 0; // changes whenever the line is closed: stale handlers see it
    std::unique_ptr<SlaveLink> link;
    asio::posix::stream_descriptor input;
    asio::streambuf input_buf;
    int input_line = 0;
    asio::steady_timer data_timer, peer_timer, silence_timer, reappear_timer;
    Clock::time_point next_data;
    double periodo;
    UpsModel model;
    FrameReader reader;
    FrameLog tx_log, rx_log;
    std::deque<Saida> queue;
    bool writing = false;
    bool peer = false;
    bool silencio = false;
    bool sumido = false;
    bool stopping = false;
    std::array<std::uint8_t, 512> read_buf{};
    Player script_player, input_player;
    bool script_done = false;
    int identificacoes = 0; // identification requests answered on the current line
    // A flaky device: with these on, every other request read (or data
    // packet due) is left out; the flags below say whether the next one is.
    bool alternar_pedidos = false, alternar_dados = false;
    // Both start true, so the first request or packet after the mode is enabled is the one left
    // out. For example, requests 1, 3 and 5 go unanswered.
    bool pular_pedido = true, pular_dados = true;
    // Seeded once per run; it feeds the junk bytes and random frames of the scenario.
    std::mt19937 rng;

    void note(const std::string& text) { Torvi::Diagnostico() << "qelupssim: " << text; }

    // A duration of the scenario or the data period, on the simulator's
    // time scale.
    Clock::duration tempo(double segundos) const { return seconds(segundos * opcoes.escala); }

    // Line ---------------------------------------------------------------

    void open_line()
    {
        // Each call opens a new pseudo-terminal, so the slave path after a vanishing may differ.
        // It is printed and flushed at once for whoever waits on the "pty:" line.
        PtyMaster m = open_pty();
        line = std::make_unique<asio::posix::stream_descriptor>(io, m.fd);
        slave_path = m.slave_path;
        ++epoch;
        peer = false;
        if (link)
            link->point_to(slave_path);
        std::printf("pty: %s\n", slave_path.c_str());
        std::fflush(stdout);
        watch_peer();
    }

    // The epoch is bumped before the close, so the cancelled read, write and poll handlers find a
    // stale epoch and leave the state alone. writing and the queue are reset here because the
    // write handler will not do it. Bytes half-read by the reader are flushed to the rx log.
    void close_line()
    {
        if (!line)
            return;
        ++epoch;
        peer_timer.cancel();
        error_code ignored;
        line->close(ignored);
        line.reset();
        peer = false;
        identificacoes = 0;
        writing = false;
        queue.clear();
        log_received(reader.flush());
        if (link)
            link->remove();
    }

    void watch_peer()
    {
        if (!line || stopping)
            return;
        // Polled every PEER_POLL. On connection, identificacoes restarts at zero so that an
        // identification wait counts only requests from this peer.
        if (pty_peer_connected(line->native_handle())) {
            peer = true;
            identificacoes = 0;
            note("peer opened " + slave_path);
            start_read();
            return;
        }
        const unsigned my_epoch = epoch;
        peer_timer.expires_after(PEER_POLL);
        peer_timer.async_wait([this, my_epoch](const error_code& ec) {
            if (!ec && my_epoch == epoch)
                watch_peer();
        });
    }

    // The line stays open: frames not yet started are dropped, leftover input is logged, and
    // polling resumes for the next peer on the same slave.
    void peer_gone()
    {
        if (!peer)
            return;
        peer = false;
        identificacoes = 0;
        drop_waiting();
        log_received(reader.flush());
        note("peer closed " + slave_path);
        pty_discard_pending(slave_path);
        watch_peer();
    }

    // Reads up to 512 bytes at a time. After handling them, the read is re-armed only while the
    // same line is open and a peer remains.
    void start_read()
    {
        const unsigned my_epoch = epoch;
        line->async_read_some(asio::buffer(read_buf), [this, my_epoch](const error_code& ec, std::size_t n) {
            if (my_epoch != epoch || stopping)
                return;
            if (ec) {
                // EIO: the last process holding the slave closed it.
                peer_gone();
                return;
            }
            received(reader.feed(read_buf.data(), n));
            if (line && my_epoch == epoch && peer)
                start_read();
        });
    }

    void log_received(const std::vector<Trecho>& trechos)
    {
        for (const Trecho& t : trechos)
            rx_log.write(t.bytes, t.quadro ? nullptr : "lixo");
    }

    void received(const std::vector<Trecho>& trechos)
    {
        log_received(trechos);
        // Only complete frames reach the model. Junk has already been logged by log_received.
        for (const Trecho& t : trechos) {
            if (!t.quadro)
                continue;
            // A silent or vanished device hears nothing either.
            if (silencio || sumido)
                continue;
            if (alternar_pedidos) {
                const bool pular = pular_pedido;
                pular_pedido = !pular_pedido;
                if (pular) {
                    note("request left unanswered (alternar-pedidos)");
                    continue;
                }
            }
            // Each request with responder set gets the model's response frame and counts toward
            // identificacoes. Only the second count resumes the waiting players.
            const Reacao r = model.receber(payload_of(t.bytes));
            if (!r.descricao.empty())
                note(r.descricao);
            if (r.responder) {
                send_frame(model.pacote_resposta(), nullptr);
                if (++identificacoes == 2)
                    asio::post(io, [this] {
                        retomar_apos_identificacao(script_player);
                        retomar_apos_identificacao(input_player);
                    });
            }
        }
    }

    // Frames not yet handed to the line; the one being written stays, since
    // the write still uses its bytes.
    void drop_waiting()
    {
        // For example, with 3 frames queued while one is being written, two are popped and the
        // front stays.
        while (queue.size() > (writing ? 1u : 0u))
            queue.pop_back();
    }

    void send_frame(const Bytes& payload, const char* tag) { send(SerialPacketMarshaller::marshall(payload), tag); }

    // Frames are dropped silently when there is no line, no peer, or MAX_QUEUE (64) frames already
    // wait.
    void send(Bytes bytes, const char* tag)
    {
        if (!line || !peer)
            return; // nobody listens: a real line loses it too
        if (queue.size() >= MAX_QUEUE)
            return;
        queue.push_back(Saida{std::move(bytes), tag});
        if (!writing)
            write_next();
    }

    // Only the front frame is written. It is popped after completion so its bytes stay valid
    // during the write, and then the next frame is chained.
    void write_next()
    {
        writing = true;
        const unsigned my_epoch = epoch;
        // The log's time is when the write began: on a loaded machine the
        // completion may run long after the peer has read the bytes.
        const auto inicio = std::chrono::system_clock::now();
        asio::async_write(*line, asio::buffer(queue.front().bytes),
                          [this, my_epoch, inicio](const error_code& ec, std::size_t) {
                              if (my_epoch != epoch)
                                  return;
                              writing = false;
                              // writing was already cleared above, so a later send() starts a new
                              // write on the emptied queue.
                              if (ec) {
                                  queue.clear();
                                  return; // the read side notices the missing peer
                              }
                              tx_log.write(inicio, queue.front().bytes, queue.front().tag);
                              queue.pop_front();
                              if (!queue.empty())
                                  write_next();
                          });
    }

    // Data stream -----------------------------------------------------------

    void start_data_timer()
    {
        // The first packet is due one scaled period from now: periodo 0.5 with escala 2 gives 1 s.
        next_data = Clock::now() + tempo(periodo);
        arm_data_timer();
    }

    // Re-arms itself after each packet; a cancelled wait (ec set) ends the chain.
    void arm_data_timer()
    {
        data_timer.expires_at(next_data);
        data_timer.async_wait([this](const error_code& ec) {
            if (ec || stopping)
                return;
            const auto now = Clock::now();
            // The alternation flag toggles only when a packet would have gone out, so silence or a
            // missing peer does not shift which packets are skipped.
            if (!silencio && !sumido && peer) {
                const bool pular = alternar_dados && pular_dados;
                if (alternar_dados)
                    pular_dados = !pular_dados;
                if (!pular)
                    send_frame(model.pacote_dados(now), nullptr);
            }
            // Keep the period without drift; after a stall, do not catch up.
            next_data += tempo(periodo);
            // For example, with a 1 s period, next_data 10.0 and the handler running at 13.4,
            // next_data becomes 11.0, which is past, so the next packet is set for 14.4.
            if (next_data < now)
                next_data = now + tempo(periodo);
            arm_data_timer();
        });
    }

    // Standard input ------------------------------------------------------

    void start_input()
    {
        try {
            // A duplicate is read so that closing the asio descriptor leaves file descriptor 0
            // itself open. A failed dup or assign leaves input unread but the simulator running.
            const int fd = ::dup(STDIN_FILENO);
            if (fd < 0)
                return;
            input.assign(fd);
        } catch (const std::exception& e) {
            note(std::string("standard input not read: ") + e.what());
            return;
        }
        read_input();
    }

    void read_input()
    {
        // One line is taken per completion. getline consumes it through the newline from
        // input_buf, and any bytes after it stay buffered for the next read.
        asio::async_read_until(input, input_buf, '\n', [this](const error_code& ec, std::size_t n) {
            if (stopping)
                return;
            std::istream in(&input_buf);
            std::string text;
            if (!ec) {
                std::getline(in, text);
                input_command(text);
                read_input();
                return;
            }
            // End of input: a last line without newline still counts. The
            // simulator keeps running; only "sair" or a signal stop it.
            if (input_buf.size() > 0) {
                std::getline(in, text);
                input_command(text);
            }
            error_code ignored;
            input.close(ignored);
        });
    }

    void input_command(const std::string& text)
    {
        // Every line is counted, whether or not it yields a step, so error notes give the real
        // line number. A bad line is reported and reading goes on.
        ++input_line;
        try {
            if (auto p = parse_scenario_line(text, input_line)) {
                input_player.passos.push_back(std::move(*p));
                play(input_player);
            }
        } catch (const ScenarioError& e) {
            note(std::string("stdin: ") + e.what());
        }
    }

    // Scenario steps --------------------------------------------------------

    void play(Player& p)
    {
        // Steps run back to back until one must wait. The timer handler captures the Player by
        // reference, which holds because both players are members of Impl.
        while (!stopping && !p.esperando && !p.passos.empty()) {
            Passo passo = std::move(p.passos.front());
            p.passos.pop_front();
            note(p.origem + ":" + std::to_string(passo.linha) + ": " + passo.texto);
            if (passo.acao == Acao::Esperar) {
                p.esperando = true;
                p.timer.expires_after(tempo(passo.valor));
                p.timer.async_wait([this, &p](const error_code& ec) {
                    if (ec || stopping)
                        return;
                    p.esperando = false;
                    play(p);
                });
                return;
            }
            if (passo.acao == Acao::AguardarIdentificacao) {
                // Passes straight on when this peer has already had two requests answered;
                // otherwise the player blocks until retomar_apos_identificacao.
                if (identificacoes >= 2)
                    continue;
                p.esperando = true;
                p.aguardando_identificacao = true;
                return;
            }
            execute(passo);
        }
        // Tests and operators wait for this line to know the script is over.
        if (!stopping && !p.esperando && p.passos.empty() && &p == &script_player && !script_done &&
            !opcoes.script_name.empty()) {
            // script_done makes the announcement happen once, and only for a script named on the
            // command line.
            script_done = true;
            note("script finished");
        }
    }

    void retomar_apos_identificacao(Player& p)
    {
        // Does nothing for a player not blocked on identification, so the wake-up posted by
        // received() leaves ordinary waits alone.
        if (stopping || !p.aguardando_identificacao || identificacoes < 2)
            return;
        p.aguardando_identificacao = false;
        p.esperando = false;
        play(p);
    }

    void execute(const Passo& p)
    {
        // A single time point serves the drift and the packets built by this step.
        const auto now = Clock::now();
        switch (p.acao) {
        case Acao::Esperar:
        case Acao::AguardarIdentificacao:
            break;
        case Acao::Rede: model.set_rede_falha(p.ativo); break;
        case Acao::Bateria: model.set_bateria_baixa(p.ativo); break;
        case Acao::Sobrecarga: model.set_sobrecarga(p.ativo); break;
        case Acao::Bypass: model.set_bypass(p.ativo); break;
        case Acao::Carregador: model.set_carregador(p.ativo); break;
        case Acao::Inversor: model.set_inversor(p.ativo); break;
        case Acao::QuedaAbrupta: model.queda_abrupta(); break;
        case Acao::QuedaAbruptaModo: model.set_queda_abrupta(p.ativo); break;
        case Acao::DefinirGrandeza:
            if (p.automatico)
                model.set_grandeza_auto(p.grandeza);
            else
                model.set_grandeza(p.grandeza, p.valor);
            break;
        // The drift's duration is scaled here as plain seconds, since the model takes a double
        // rather than a duration.
        case Acao::Deriva: model.derivar(p.grandeza, p.valor, p.ate, p.segundos * opcoes.escala, now); break;
        case Acao::Silencio:
            silencio = true;
            // Re-arming the timer cancels a pending wait, so only the latest silence's end clears
            // the flag.
            silence_timer.expires_after(tempo(p.valor));
            silence_timer.async_wait([this](const error_code& ec) {
                if (!ec)
                    silencio = false;
            });
            break;
        case Acao::SilencioModo:
            // Cancelling first keeps an earlier timed silence from ending a silence turned on
            // permanently.
            silence_timer.cancel();
            silencio = p.ativo;
            break;
        case Acao::Desaparecer:
            vanish(p.valor);
            break;
        case Acao::Lixo: {
            std::uniform_int_distribution<int> byte(0, 255);
            // p.valor random bytes, sent raw without framing and tagged "lixo" in the tx log.
            Bytes lixo(static_cast<std::size_t>(p.valor));
            for (auto& b : lixo)
                b = static_cast<std::uint8_t>(byte(rng));
            send(std::move(lixo), "lixo");
            break;
        }
        case Acao::QuadroDanificado: {
            Bytes frame = SerialPacketMarshaller::marshall(model.pacote_dados(now));
            // The second-to-last byte of a valid data frame is changed by one, wrapping from 255
            // to 0.
            frame[frame.size() - 2] = static_cast<std::uint8_t>(frame[frame.size() - 2] + 1);
            send(std::move(frame), "danificado");
            break;
        }
        case Acao::QuadroAleatorio:
            for (int i = 0; i < static_cast<int>(p.valor); ++i)
                send_frame(pacote_aleatorio(p.campo == "dados", p.geracao, rng), "aleatorio");
            break;
        case Acao::Config: model.set_config(p.campo, p.valor); break;
        case Acao::Geracao: model.set_geracao(static_cast<int>(p.valor)); break;
        case Acao::Periodo:
            periodo = p.valor;
            // The cancelled handler sees an error and does not re-arm, so only the new chain runs,
            // starting one new period from now.
            data_timer.cancel();
            start_data_timer();
            break;
        case Acao::IgnorarComandos: model.set_ignorar_comandos(p.ativo); break;
        case Acao::AlternarPedidos:
            alternar_pedidos = p.ativo;
            // Turning the mode on or off restarts the pattern, so the next request is skipped
            // first.
            pular_pedido = true;
            break;
        case Acao::AlternarDados:
            alternar_dados = p.ativo;
            pular_dados = true;
            break;
        case Acao::Resposta: send_frame(model.pacote_resposta(), nullptr); break;
        case Acao::Dados: send_frame(model.pacote_dados(now), nullptr); break;
        case Acao::Sair: stop(); break;
        }
    }

    // Closing the line and setting sumido stops data and answers. After the scaled delay a new
    // pseudo-terminal is opened, and the link is repointed to it; if opening fails, the simulator
    // stops.
    void vanish(double segundos)
    {
        close_line();
        sumido = true;
        reappear_timer.expires_after(tempo(segundos));
        reappear_timer.async_wait([this](const error_code& ec) {
            if (ec || stopping)
                return;
            sumido = false;
            try {
                open_line();
            } catch (const std::exception& e) {
                note(std::string("cannot reopen the pty: ") + e.what());
                stop();
            }
        });
    }

    // Lifecycle -------------------------------------------------------------

    void stop()
    {
        // Idempotent, since both a "sair" step and the end of run() call it. io.stop() is what
        // makes io.run() return.
        if (stopping)
            return;
        stopping = true;
        close_line();
        error_code ignored;
        signals.cancel(ignored);
        input.close(ignored);
        data_timer.cancel();
        silence_timer.cancel();
        reappear_timer.cancel();
        script_player.timer.cancel();
        input_player.timer.cancel();
        io.stop();
    }

    // The logs and the link are set up before the first open_line, so the first slave already gets
    // its link. Script steps run at once; frames they send before a peer arrives are dropped.
    int run()
    {
        if (!opcoes.log_tx.empty())
            tx_log.open(opcoes.log_tx);
        if (!opcoes.log_rx.empty())
            rx_log.open(opcoes.log_rx);
        if (!opcoes.link.empty())
            link = std::make_unique<SlaveLink>(opcoes.link);
        open_line();

        signals.async_wait([this](const error_code& ec, int) {
            if (!ec)
                stop();
        });
        start_input();
        start_data_timer();
        script_player.passos.assign(opcoes.script.begin(), opcoes.script.end());
        if (!opcoes.script_name.empty())
            script_player.origem = opcoes.script_name;
        play(script_player);

        io.run();
        // io.run() may also return when no work is left; stop() then closes the line and removes
        // the link.
        stop();
        return 0;
    }
};

// The implementation lives behind a pointer, and the defaulted destructor below is defined where
// Impl is complete.
Simulator::Simulator(Opcoes opcoes) : impl_(std::make_unique<Impl>(std::move(opcoes))) {}

Simulator::~Simulator() = default;

int Simulator::run() { return impl_->run(); }

} // namespace UPSSim
} // namespace QEL
