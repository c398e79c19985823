#pragma once
#include <chrono>
#include <string>

#include "torvi/telnet/handler.hpp"
#include "torvi/telnet/server.hpp"

namespace QEL { namespace Server { class Config; class Manager; } }

namespace QEL { namespace Telnet {

// The console behind the telnet server: one instance for the server, and
// everything of a session made anew in handle().
//
// A session asks for a login (always: the web's "autentic.req" does not
// apply here), then reads command lines until "sair", Ctrl-C, the client
// leaving, or the idle time of "[telnet] inatividade" passing. Before the
// login the server's deadline ("[telnet] prazo-login", from the
// connection on) applies instead, so a client that says nothing cannot
// hold the single session.
class Handler : public Torvi::Telnet::Handler {
public:
    static constexpr unsigned short porta = 2000;
    static const char* const banner;
    // Three attempts per connection.
    static constexpr int tentativas = 3;
    // What each wrong login costs before the next prompt.
    static constexpr std::chrono::seconds pausa_falha{1};

    explicit Handler(Server::Manager& manager) : manager_(manager) {}

    void handle(Torvi::Telnet::Session& session) override;
    // The login dialogue; true when the user got in.
    bool do_authentication(Torvi::Telnet::Session& session);

    // The text without blanks (space, tab, CR, LF, VT, FF) at either end.
    static std::string strip(const std::string& text);

    // The server's options from the settings (the login deadline).
    static Torvi::Telnet::Server::Opcoes opcoes_servidor(const Server::Config& config);

private:
    Server::Manager& manager_;
};

}} // namespace QEL::Telnet
