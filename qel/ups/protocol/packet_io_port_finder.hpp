#ifndef QEL_UPS_PROTOCOL_PACKET_IO_PORT_FINDER_HPP
#define QEL_UPS_PROTOCOL_PACKET_IO_PORT_FINDER_HPP

#include "qel/ups/protocol/abstract_packet_io.hpp"
#include "qel/ups/protocol/basic_packet_io.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QEL {
namespace UPS {
namespace Protocol {

class SerialPacketIO;

// The UPS link the server sees. With a device in "com.porta" it runs one
// serial engine on it; with exactly "AUTO" it runs one engine per candidate
// device at once and follows the line that last heard a response packet:
// only that line's data, silence, read errors and shutdown are passed on,
// and commands go to its engine. Until some line answers, the first
// candidate is the one followed.
class PacketIOPortFinder : public AbstractPacketIO {
public:
    // Candidates for "AUTO", in the order they are tried; ends with nullptr.
    static const char* const port_list[];
    static std::vector<std::string> default_port_list();

    // Where "com.porta" is read from, at each start(): the server reads its
    // configuration there, so the link needs no settings of its own.
    using PortSource = std::function<std::string()>;

    explicit PacketIOPortFinder(PortSource porta, std::vector<std::string> candidates = default_port_list(),
                                BasicPacketIO::Timings timings = BasicPacketIO::Timings());
    ~PacketIOPortFinder() override;

    // Drops the engines (stopping those that run) and builds new ones for
    // the present "com.porta"; the first becomes the followed one.
    void configure();
    // configure(), then start every engine; so stop() and start() apply a
    // changed "com.porta".
    void start() override;
    void stop() override;

    // Forwarded to the followed engine; Exception("Equipamento nao
    // conectado") when there is none or it has not identified a device.
    bool send_command(Types::ComandoUPS comando) override;
    bool send_command(Types::ComandoUPS comando, double valor, double* informado = nullptr) override;

    unsigned active_index() const { return active_index_; }
    // The device of each engine, by index.
    std::vector<std::string> devices() const;

    // Frames dropped on every line of the link since it was built (restarts
    // included), by reason. Any thread.
    QuadrosRejeitados quadros_rejeitados() const { return contadores_->snapshot(); }

    // One engine and the index its events are tagged with.
    class Proxy {
    public:
        Proxy(PacketIOPortFinder& finder, unsigned index, const std::string& device,
              const BasicPacketIO::Timings& timings);
        ~Proxy();
        Proxy(const Proxy&) = delete;
        Proxy& operator=(const Proxy&) = delete;

        unsigned index() const { return index_; }
        SerialPacketIO& engine() { return *engine_; }

        void handle_timeout();
        void handle_connection_closed();
        void handle_read_error(const std::error_code& error);
        void handle_pacote_dados(const PacoteDados& pacote);
        void handle_pacote_resposta(const PacoteResposta& pacote);
        void handle_diagnostico(const DiagnosticoPorta& diagnostico);

    private:
        PacketIOPortFinder& finder_;
        const unsigned index_;
        std::unique_ptr<SerialPacketIO> engine_;
    };

private:
    // Called by the proxies, on their engines' threads.
    void handle_timeout(unsigned index);
    void handle_connection_closed(unsigned index);
    void handle_read_error(unsigned index, const std::error_code& error);
    void handle_pacote_dados(unsigned index, const PacoteDados& pacote);
    void handle_pacote_resposta(unsigned index, const PacoteResposta& pacote);
    void handle_diagnostico(unsigned index, const DiagnosticoPorta& diagnostico);

    std::shared_ptr<Proxy> active_proxy() const;
    std::vector<std::shared_ptr<Proxy>> proxies() const;

    PortSource porta_;
    const std::vector<std::string> candidates_;
    const BasicPacketIO::Timings timings_;
    const std::shared_ptr<ContadoresQuadros> contadores_ = std::make_shared<ContadoresQuadros>();
    // Guards the list itself (command callers read it while the link is
    // being restarted); never held while an engine starts, stops or sends.
    mutable std::mutex proxies_mutex_;
    std::vector<std::shared_ptr<Proxy>> proxies_;
    // Written by whichever engine hears a response, read by all of them and
    // by command callers.
    std::atomic<unsigned> active_index_{0};
};

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
