#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qel/telnet/command_parser.hpp"

namespace Torvi { namespace Telnet { class Session; } }
namespace QEL { namespace Server { class Config; class Manager; } }

namespace QEL { namespace Telnet {

// Carries out the console's commands for one session: shows records and
// reports, changes settings (saving the configuration file), edits users,
// recipients and client computers, sends UPS commands and tests or
// triggers clients. Output goes to the session as it is produced; lists
// longer than a page wait for the operator between pages.
//
// Locks: the controller's lock is taken only to read the current device
// and is let go before anything is written to the client, so a slow
// client never holds up the UPS link. Nothing sleeps or waits for the
// client while holding it or the configuration's lock.
class CommandHandler : public CommandRunner {
public:
    CommandHandler(Torvi::Telnet::Session& session, Server::Manager& manager)
        : session_(session), manager_(manager) {}

    void do_message(const std::string& text) override;
    void do_comando(UPS::Types::ComandoUPS comando) override;
    void do_comando(UPS::Types::ComandoUPS comando, int valor) override;
    void do_sair() override { quit_ = true; }
    // Any error inside a command is shown as its text and a line break; the
    // session goes on.
    bool process_command(const std::string& name, const boost::program_options::variables_map& options) override;

    // "equipamento_id = <id>" of the current device; throws
    // "Equipamento nao conectado" without one.
    bool check_equipamento(std::string& condition);

    bool quit() const { return quit_; }

    static constexpr int tamanho_pagina = 20;
    static const char* const prompt_mais;

private:
    using Options = boost::program_options::variables_map;

    void log();
    void dados(bool so_dados);
    void estado();
    bool alterar(const std::vector<std::pair<std::string, std::string>>& valores);
    void porta(const Options& options, const char* chave, std::string Server::Config::*member,
               const std::string& configurada, const std::function<void()>& depois = {});
    bool cfgserial(const Options& options);
    bool cfgsmtp(const Options& options);
    bool cfggsm(const Options& options);
    bool timeout(const Options& options);
    bool usuario(const Options& options);
    bool dest(const Options& options);
    bool cliente(const Options& options);

    // Prints pages of T's rows (20, newest first) rendered by `render`,
    // asking before each further page.
    template <class T, class Render>
    void paginar(const std::string& where, Render render);
    // The paging prompt: true to go on, false to stop (also when the
    // session closed, which ends it).
    bool mais();
    void print(const std::string& text);

    Torvi::Telnet::Session& session_;
    Server::Manager& manager_;
    bool quit_ = false;
};

}} // namespace QEL::Telnet
