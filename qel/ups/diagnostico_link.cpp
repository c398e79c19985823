/*
 * Reports the UPS link to the operator: port diagnostics become timestamped lines on the output
 * and rows of the log table, controller events become timestamped lines, and plausible readings
 * set the alarm flags of a snapshot the pages read. conectar wires the three listeners, and
 * painel() copies the snapshot under this object's own mutex, then adds the controller's state and
 * the link's rejected-frame counts. receber_evento runs under the controller's mutex, so this
 * mutex is only ever taken after that one and is never held around a call out.
 */
#include "qel/ups/diagnostico_link.hpp"

#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/log.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/leitura_plausivel.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/types.hpp"
#include "torvi/texto.hpp"

#include <ctime>
#include <exception>
#include <iostream>

namespace QEL {
namespace UPS {

namespace {

void para_stderr(const std::string& linha)
{
    Torvi::diagnostico(linha);
}

} // namespace

// Uses localtime_r, the reentrant form, because listeners run on several I/O threads.
std::string hora_local(std::chrono::system_clock::time_point t)
{
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &tm);
    return texto;
}

// An empty Saida falls back to para_stderr, so saida_ is always callable.
DiagnosticoLink::DiagnosticoLink(DB::BasicORMapper& mapper, Saida saida)
    : mapper_(mapper), saida_(saida ? std::move(saida) : Saida(para_stderr))
{
}

DiagnosticoLink::~DiagnosticoLink() = default;

void DiagnosticoLink::conectar(Protocol::PacketIOPortFinder& link, Controller& controller)
{
    link_ = &link;
    controller_ = &controller;
    // Kept in scoped connections, which end when this object is destroyed.
    c_diagnostico_ = link.diagnostico_signal.connect(
        [this](const Protocol::DiagnosticoPorta& d) { receber_diagnostico(d); });
    c_dados_ = link.pacote_dados_signal.connect([this](const Protocol::PacoteDados& p) { receber_leitura(p); });
    c_evento_ = controller.evento_signal.connect(
        [this](const Controller::Equipamento&, Controller::TipoEvento tipo) { receber_evento(tipo); });
}

void DiagnosticoLink::escrever(const std::string& texto)
{
    saida_(hora_local(std::chrono::system_clock::now()) + " " + texto);
}

void DiagnosticoLink::receber_diagnostico(const Protocol::DiagnosticoPorta& diagnostico)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool primeiro = !painel_.porta;
        painel_.porta = diagnostico;
        // A UPS that answers at the first attempt is no news: "Comunicacao
        // iniciada" follows at once.
        if (primeiro && !diagnostico.falha())
            return;
    }
    // The output and the database are called after the lock is released, so a slow write never
    // holds up painel().
    const std::string texto = diagnostico.texto();
    escrever(texto);
    try {
        DB::Model::Log log;
        log.created_at = DB::DateTimeField::now();
        log.mensagem = Torvi::Texto::para_latin1(texto);
        mapper_.dump(log);
    } catch (const std::exception& e) {
        saida_(std::string("DiagnosticoLink::receber_diagnostico(): ") + e.what());
    }
}

void DiagnosticoLink::receber_leitura(const Protocol::PacoteDados& pacote)
{
    // A reading that verificar_leitura refuses leaves the flags and ultima_leitura as they were.
    const DB::Model::Evento leitura = pacote.get_evento();
    // What the controller refuses does not light the banner either.
    if (verificar_leitura(leitura))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    painel_.em_bateria = static_cast<bool>(leitura.rede_em_falha);
    painel_.bateria_baixa = static_cast<bool>(leitura.bateria_baixa);
    painel_.sobrecarga = static_cast<bool>(leitura.potencia_excessiva);
    painel_.bypass = static_cast<bool>(leitura.bypass_ativo);
    // Stamped with the time of receipt, not a time carried in the packet.
    painel_.ultima_leitura = std::chrono::system_clock::now();
}

void DiagnosticoLink::receber_evento(int tipo)
{
    escrever(std::string("Nobreak: ") + Types::tipo_evento_text(static_cast<Types::TipoEvento>(tipo)));
    if (tipo == Types::FALHA_COMUNICACAO || tipo == Types::COMUNICACAO_FINALIZADA) {
        // The flags of a UPS no longer heard say nothing now.
        std::lock_guard<std::mutex> lock(mutex_);
        painel_.em_bateria = painel_.bateria_baixa = painel_.sobrecarga = painel_.bypass = false;
    }
}

DiagnosticoLink::Painel DiagnosticoLink::painel() const
{
    Painel p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        p = painel_;
    }
    // state() is atomic, so it is read without the controller's mutex; conectado is true only
    // while the controller is in WaitDados.
    if (controller_)
        p.conectado = &controller_->state() == &Controller::WaitDados::instance();
    if (link_)
        p.quadros = link_->quadros_rejeitados();
    return p;
}

std::string DiagnosticoLink::texto_porta() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return painel_.porta ? painel_.porta->texto() : std::string();
}

} // namespace UPS
} // namespace QEL
