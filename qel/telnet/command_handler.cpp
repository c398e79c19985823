/*
 * Implements the per-session console. process_command routes a command name to methods here or in
 * the other command files, and prints any exception's text instead of ending the session.
 * do_comando sends UPS commands over the link; valued ones are first checked against their
 * faixa_comando. log, dados and eventos page their records through paginar and mais, which read
 * the operator's keys from the session. estado builds its report under the device and
 * configuration locks and prints only after they are let go.
 */
#include "qel/telnet/command_handler.hpp"

#include <boost/program_options/variables_map.hpp>

#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

#include "qel/db/mapper/paginator.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/log.hpp"
#include "qel/report/dados.hpp"
#include "qel/report/estado.hpp"
#include "qel/report/eventos.hpp"
#include "qel/report/log.hpp"
#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/faixa_comando.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/telnet/session.hpp"

namespace QEL { namespace Telnet {

const char* const CommandHandler::prompt_mais = "Mais? (espaco) Sair? (s) ";

void CommandHandler::print(const std::string& text) { session_.print(text); }

void CommandHandler::do_message(const std::string& text) { print(text); }

namespace {

// The answer of the UPS link to a command, or the protocol error's text.
template <class Enviar>
std::string resultado_comando(Enviar enviar) {
    try {
        // A thrown protocol or link error becomes the reply text, so a failing UPS link never
        // aborts the session.
        return enviar() + "\n";
    } catch (const std::exception& e) {
        return std::string(e.what()) + "\n";
    }
}

} // namespace

void CommandHandler::do_comando(UPS::Types::ComandoUPS comando) {
    print(resultado_comando(
        [&] { return UPS::resposta_comando(comando, manager_.ups_link().send_command(comando)); }));
}

void CommandHandler::do_comando(UPS::Types::ComandoUPS comando, int valor) {
    const UPS::FaixaComando* faixa = UPS::faixa_comando(comando);
    // A command without a range entry cannot take a value.
    if (!faixa) {
        print("Comando invalido.\n");
        return;
    }
    // Checked in the operator's unit before anything is encoded.
    const std::string recusa = UPS::recusa_valor(*faixa, valor);
    if (!recusa.empty()) {
        print(recusa + "\n");
        return;
    }
    print(resultado_comando([&] {
        // The link leaves it alone when the UPS reported nothing.
        double informado = std::nan("");
        // The link receives the value scaled by para_link. For example, with para_link 10, typing
        // 5 sends 50.
        const bool ok = manager_.ups_link().send_command(comando, valor * faixa->para_link, &informado);
        // NaN works as the "nothing reported" marker, so a still-NaN value passes nullptr.
        return UPS::resposta_valor(*faixa, valor, ok, std::isnan(informado) ? nullptr : &informado);
    }));
}

bool CommandHandler::process_command(const std::string& name, const Options& options) {
    try {
        // Reports fall through to return true. Settings and record commands return their own
        // result. Unknown names return false, and any exception is printed and counts as handled.
        if (name == "log") log();
        else if (name == "dados") dados(true);
        else if (name == "eventos") dados(false);
        else if (name == "estado") estado();
        else if (name == "cfgserial") return cfgserial(options);
        else if (name == "cfgsmtp") return cfgsmtp(options);
        else if (name == "cfggsm") return cfggsm(options);
        else if (name == "timeout") return timeout(options);
        else if (name == "usuario") return usuario(options);
        else if (name == "dest") return dest(options);
        else if (name == "cliente") return cliente(options);
        else return false;
    } catch (const std::exception& e) {
        print(std::string(e.what()) + "\n");
    }
    return true;
}

bool CommandHandler::check_equipamento(std::string& condition) {
    auto atual = manager_.controller().equipamento_atual();
    // Throws when no device is connected. The handle goes out of scope on return, releasing the
    // controller's lock.
    atual.check_connected();
    condition = "equipamento_id = " + std::to_string(atual->id.value());
    return true;
}

bool CommandHandler::mais() {
    print(prompt_mais);
    char c;
    do {
        // Keys other than space and 's' are ignored. A false peek means the session closed, so
        // quit_ is set and paging stops.
        if (!session_.peek(c)) {
            quit_ = true;
            return false;
        }
    } while (c != ' ' && c != 's');
    print("\n");
    return c == ' ';
}

template <class T, class Render>
void CommandHandler::paginar(const std::string& where, Render render) {
    // The writer's mapper, one short statement per page: the queries follow
    // an index and never wait on the operator while holding anything.
    DB::Paginator<T> pages(manager_.mapper(), where, "created_at DESC", tamanho_pagina);
    for (;;) {
        std::vector<T> page;
        pages.next(page);
        std::ostringstream text;
        render(text, page);
        print(text.str());
        // No prompt follows the last page.
        if (!pages.has_more() || !mais()) return;
    }
}

void CommandHandler::log() { paginar<DB::Model::Log>("", &Report::Log::print); }

void CommandHandler::dados(bool so_dados) {
    std::string condition;
    check_equipamento(condition);
    if (so_dados)
        paginar<DB::Model::Evento>("tipo = 0 AND " + condition, &Report::Dados::print);
    else
        paginar<DB::Model::Evento>("tipo <> 0 AND " + condition, &Report::Eventos::print);
}

void CommandHandler::estado() {
    std::ostringstream report;
    {
        auto atual = manager_.controller().equipamento_atual();
        atual.check_connected();
        // The configuration lock is held while the report reads the settings, together with the
        // device handle.
        auto config = manager_.config().lock();
        Report::Estado::print(report, *atual, manager_.config(), 30);
    }
    // Written after the locks are let go: a slow client never holds up the
    // UPS link.
    print(report.str());
}

}} // namespace QEL::Telnet
