#pragma once
#include <ostream>
#include <string>

#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/configuracao": the UPS's serial port ("com.porta"). A POST saves the
// field "com_port" ("AUTO" asks the link to find the UPS) and restarts the
// UPS link on it.
class Configuracao : public Handler {
public:
    explicit Configuracao(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// "/configuracao_email": the SMTP account of the e-mail notices and the GSM
// modem's port, place and contact. The stored SMTP password never goes
// into the page; a POST with the password field empty keeps it.
class ConfiguracaoEmail : public Handler {
public:
    explicit ConfiguracaoEmail(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;

    // The <option> lines of the login-method selector, `selected` marked.
    static void options_for_login_method(std::ostream& out, const std::string& selected);
    // The three encryption modes of "smtp.usar-ssl", the stored one selected.
    static void options_for_ssl(std::ostream& out, int selected);
};

// "/configuracao_timeouts": when client computers are told to shut down
// (after a mains failure of "timeout.falha-rede" minutes, or at low
// battery) and how long they wait ("timeout.desligamento" seconds).
class ConfiguracaoTimeouts : public Handler {
public:
    explicit ConfiguracaoTimeouts(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
