/*
 * Implements the waits that confirm a sent command. The engine feeds a matcher packets under the
 * dispatch mutex, and the matcher sets its flag through notify() when a packet shows that the
 * command took effect; timed_wait() hands that flag back to the sender. ComandoValorMatcher
 * compares the reported value with the sent one within a tolerance and remembers what was
 * reported, while InversorMatcher waits for the requested inverter state.
 */
#include "qel/ups/protocol/packet_matcher.hpp"

#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include <cmath>
#include <exception>

namespace QEL {
namespace UPS {
namespace Protocol {

void BasicPacketIO::PacketMatcher::notify()
{
    matched_ = true;
    condition_.notify_one();
}

bool BasicPacketIO::PacketMatcher::timed_wait(std::chrono::steady_clock::duration duration)
{
    // The deadline is fixed once, so spurious wakeups do not lengthen the wait. The predicate is
    // checked before the first wait, so a match already set returns at once.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock<std::mutex> lock(dispatch_mutex_);
    condition_.wait_until(lock, deadline, [this] { return matched_; });
    return matched_;
}

BasicPacketIO::ComandoValorMatcher::ComandoValorMatcher(std::mutex& dispatch_mutex,
                                                        Types::ComandoUPS comando, double valor)
    : PacketMatcher(dispatch_mutex), comando_(comando), valor_(valor)
{
}

double BasicPacketIO::ComandoValorMatcher::tolerance(Types::ComandoUPS comando)
{
    // For example, 1.50 A sent and 1.53 A reported differ by 0.03 and match; 1.45 A reported
    // differs by 0.05 and does not.
    return comando == Types::CORRENTE_CARREGADOR ? 0.04 : 0.000001;
}

void BasicPacketIO::ComandoValorMatcher::operator()(const PacoteResposta& pacote)
{
    double reported;
    try {
        reported = pacote.get_valor_resposta_comando(comando_);
    } catch (const std::exception&) {
        // Not a value this packet can confirm; other listeners of the same
        // packet must still get it.
        return;
    }
    // Once matched, the confirmed value is the one kept.
    if (matched())
        return;
    // Reports that do not match are still kept, so informado() can give what the UPS last said
    // when the wait times out.
    tem_informado_ = true;
    informado_ = reported;
    if (std::fabs(reported - valor_) < tolerance(comando_))
        notify();
}

bool BasicPacketIO::ComandoValorMatcher::informado(double& valor) const
{
    std::lock_guard<std::mutex> lock(dispatch_mutex());
    if (tem_informado_)
        valor = informado_;
    return tem_informado_;
}

BasicPacketIO::InversorMatcher::InversorMatcher(std::mutex& dispatch_mutex, bool modo_inversor)
    : PacketMatcher(dispatch_mutex), modo_inversor_(modo_inversor)
{
}

void BasicPacketIO::InversorMatcher::operator()(const PacoteDados& pacote)
{
    const auto evento = pacote.get_evento();
    if (!evento.modo_inversor.is_null() && evento.modo_inversor.value() == modo_inversor_)
        notify();
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
