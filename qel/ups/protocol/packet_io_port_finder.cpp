/*
 * Runs the UPS link as one serial engine on a configured device, or as several engines at once on
 * candidate devices, and passes on only what the followed engine reports. Each Proxy owns an
 * engine, tags that engine's signals with its index and calls back into the finder, which compares
 * the index with active_index_ before re-emitting. A response packet moves active_index_ to its
 * sender. proxies_ is only swapped or copied under proxies_mutex_, while engines are started,
 * stopped and destroyed outside the lock. start() calls configure() itself, so each start rebuilds
 * the engines.
 */
#include "qel/ups/protocol/packet_io_port_finder.hpp"

#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/serial_packet_io.hpp"

namespace QEL {
namespace UPS {
namespace Protocol {

// The nullptr sentinel is what ends the walk in default_port_list.
const char* const PacketIOPortFinder::port_list[] = {
    "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyACM1",
    "/dev/ttyS2", "/dev/ttyACM2", "/dev/ttyS3", "/dev/ttyACM3",
    nullptr,
};

std::vector<std::string> PacketIOPortFinder::default_port_list()
{
    std::vector<std::string> list;
    for (const char* const* port = port_list; *port; ++port)
        list.emplace_back(*port);
    return list;
}

PacketIOPortFinder::PacketIOPortFinder(PortSource porta, std::vector<std::string> candidates,
                                       BasicPacketIO::Timings timings)
    : porta_(std::move(porta)), candidates_(std::move(candidates)), timings_(timings)
{
}

// stop() halts the engines first. The list is then emptied under the lock, and the proxies are
// destroyed when dropped leaves scope, outside the mutex.
PacketIOPortFinder::~PacketIOPortFinder()
{
    stop();
    std::vector<std::shared_ptr<Proxy>> dropped;
    {
        std::lock_guard<std::mutex> lock(proxies_mutex_);
        dropped.swap(proxies_);
    }
}

void PacketIOPortFinder::configure()
{
    // The swap under the lock means command callers see either the old list or an empty one, never
    // a list being built.
    std::vector<std::shared_ptr<Proxy>> dropped;
    {
        std::lock_guard<std::mutex> lock(proxies_mutex_);
        dropped.swap(proxies_);
    }
    // Old engines stop here, outside the lock; only then is the index reset,
    // so that a response heard by one of them while stopping cannot leave
    // the index pointing past the new list.
    dropped.clear();
    active_index_ = 0;

    // Read again on every configure(). Only the exact text "AUTO" selects the candidates; any
    // other string, "auto" included, is opened as a device path.
    const std::string porta = porta_();
    std::vector<std::shared_ptr<Proxy>> created;
    if (porta != "AUTO") {
        // The single engine gets index 0, which is what active_index_ was just reset to.
        created.push_back(std::make_shared<Proxy>(*this, 0, porta, timings_));
    } else {
        // Each index equals the candidate's position, so devices()[i] and active_index_ refer to
        // the same line. With no candidates the list stays empty and commands throw.
        for (unsigned i = 0; i < candidates_.size(); ++i)
            created.push_back(std::make_shared<Proxy>(*this, i, candidates_[i], timings_));
    }
    // The new engines are built before the lock is taken and are not started here.
    std::lock_guard<std::mutex> lock(proxies_mutex_);
    proxies_ = std::move(created);
}

void PacketIOPortFinder::start()
{
    configure();
    // proxies() returns a copy, so the engines start without the mutex held.
    for (const auto& proxy : proxies())
        proxy->engine().start();
}

void PacketIOPortFinder::stop()
{
    for (const auto& proxy : proxies())
        proxy->engine().stop();
}

bool PacketIOPortFinder::send_command(Types::ComandoUPS comando)
{
    // The shared_ptr copy keeps the proxy and its engine alive during the send, even if
    // configure() drops it meanwhile.
    const auto proxy = active_proxy();
    if (!proxy)
        throw Exception("Equipamento nao conectado");
    return proxy->engine().send_command(comando);
}

bool PacketIOPortFinder::send_command(Types::ComandoUPS comando, double valor, double* informado)
{
    const auto proxy = active_proxy();
    if (!proxy)
        throw Exception("Equipamento nao conectado");
    return proxy->engine().send_command(comando, valor, informado);
}

std::vector<std::string> PacketIOPortFinder::devices() const
{
    std::vector<std::string> list;
    for (const auto& proxy : proxies())
        list.push_back(proxy->engine().device());
    return list;
}

// The index is read once and checked against the current list, so an index left over from a longer
// list yields nullptr instead of going out of range.
std::shared_ptr<PacketIOPortFinder::Proxy> PacketIOPortFinder::active_proxy() const
{
    std::lock_guard<std::mutex> lock(proxies_mutex_);
    const unsigned index = active_index_;
    if (index >= proxies_.size())
        return nullptr;
    return proxies_[index];
}

std::vector<std::shared_ptr<PacketIOPortFinder::Proxy>> PacketIOPortFinder::proxies() const
{
    std::lock_guard<std::mutex> lock(proxies_mutex_);
    return proxies_;
}

// Events of lines other than the followed one stop here, so silent candidates raise no timeouts,
// closures, errors or data for the server.
void PacketIOPortFinder::handle_timeout(unsigned index)
{
    if (index == active_index_)
        timeout_signal();
}

void PacketIOPortFinder::handle_connection_closed(unsigned index)
{
    if (index == active_index_)
        connection_closed_signal();
}

void PacketIOPortFinder::handle_read_error(unsigned index, const std::error_code& error)
{
    if (index == active_index_)
        read_error_signal(error);
}

void PacketIOPortFinder::handle_pacote_dados(unsigned index, const PacoteDados& pacote)
{
    if (index == active_index_)
        pacote_dados_signal(pacote);
}

void PacketIOPortFinder::handle_diagnostico(unsigned index, const DiagnosticoPorta& diagnostico)
{
    // A response makes its line the followed one before the engine reports
    // that a UPS answers there.
    if (index == active_index_)
        diagnostico_signal(diagnostico);
}

void PacketIOPortFinder::handle_pacote_resposta(unsigned index, const PacoteResposta& pacote)
{
    // Switch first, so that listeners see the new line's response as the
    // first thing of the new line.
    active_index_ = index;
    pacote_resposta_signal(pacote);
}

PacketIOPortFinder::Proxy::Proxy(PacketIOPortFinder& finder, unsigned index, const std::string& device,
                                 const BasicPacketIO::Timings& timings)
    : finder_(finder), index_(index), engine_(std::make_unique<SerialPacketIO>(device, true, timings))
{
    // The engine belongs to this proxy and is stopped before the proxy goes,
    // so these connections never outlive it.
    engine_->timeout_signal.connect([this] { handle_timeout(); });
    engine_->connection_closed_signal.connect([this] { handle_connection_closed(); });
    engine_->read_error_signal.connect([this](const std::error_code& error) { handle_read_error(error); });
    engine_->pacote_dados_signal.connect([this](const PacoteDados& pacote) { handle_pacote_dados(pacote); });
    engine_->pacote_resposta_signal.connect(
        [this](const PacoteResposta& pacote) { handle_pacote_resposta(pacote); });
    engine_->diagnostico_signal.connect([this](const DiagnosticoPorta& d) { handle_diagnostico(d); });
    // Every engine counts into the finder's single counter set, so configure() rebuilding the
    // engines loses no counts.
    engine_->usar_contadores(finder.contadores_);
}

// Stopping here, before engine_ is released, ends the engine's callbacks into this proxy and into
// the finder.
PacketIOPortFinder::Proxy::~Proxy()
{
    engine_->stop();
}

// Each handler adds only index_ and calls the finder's method of the same name.
void PacketIOPortFinder::Proxy::handle_timeout()
{
    finder_.handle_timeout(index_);
}

void PacketIOPortFinder::Proxy::handle_connection_closed()
{
    finder_.handle_connection_closed(index_);
}

void PacketIOPortFinder::Proxy::handle_read_error(const std::error_code& error)
{
    finder_.handle_read_error(index_, error);
}

void PacketIOPortFinder::Proxy::handle_pacote_dados(const PacoteDados& pacote)
{
    finder_.handle_pacote_dados(index_, pacote);
}

void PacketIOPortFinder::Proxy::handle_diagnostico(const DiagnosticoPorta& diagnostico)
{
    finder_.handle_diagnostico(index_, diagnostico);
}

void PacketIOPortFinder::Proxy::handle_pacote_resposta(const PacoteResposta& pacote)
{
    finder_.handle_pacote_resposta(index_, pacote);
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
