#pragma once
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvi/http/handler.hpp"
#include "torvi/http/session.hpp"

namespace Torvi { class Template; }
namespace QEL { namespace Server { class Manager; } }
namespace QEL { namespace DB { class BooleanField; } }
namespace QEL { namespace DB { namespace Model { class Evento; } } }

namespace QEL { namespace HTTP { namespace Handlers {

using Torvi::HTTP::Params;
using Torvi::HTTP::Session;
using FileList = std::vector<std::string>;

// A request parameter that a page could not use; the text names it.
class ParamError : public std::exception {
public:
    explicit ParamError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Base of every page of the server: the layout around each page, the common
// messages, the paginator of the history lists, typed request parameters,
// the rendering of one reading, and the optional login.
//
// Pages are ISO-8859-1. Everything taken from a request or the database and
// written into a page goes through html_escape(); values placed in links go
// through url_encode().
class Handler : public Torvi::HTTP::Handler {
public:
    explicit Handler(Server::Manager& manager) : manager_(manager) {}

    // With "autentic.req" = "Y", Basic credentials of a stored account,
    // slowed per client address (a locked-out client gets the challenge
    // with a "Retry-After").
    bool check_credentials(Poco::Net::HTTPServerRequest& request) override;

protected:
    Server::Manager& manager() { return manager_; }

    std::shared_ptr<Torvi::Template> layout(const FileList& scripts, const FileList& scripts_ie,
                                            const FileList& stylesheets);
    void send_with_layout(Session& session, const std::string& content);
    void send_with_layout(Session& session, Torvi::Template& page, const FileList& scripts = {},
                          const FileList& scripts_ie = {}, const FileList& stylesheets = {});
    void send_error_message(Session& session, const std::string& title, const std::string& message);
    void send_no_record_message(Session& session, const std::string& title);
    void send_no_device_message(Session& session, const std::string& title);

    // The one gate of every request that changes something (deleting a
    // history, saving settings, sending a command, registering, updating):
    // call it before the change and stop when it returns false, for it has
    // then answered the request itself: 403 when the request does not come
    // from a page of this server (Origin, else Referer, else the form's
    // token), 401 with the login challenge when it lacks the credentials of
    // a stored account (whatever "autentic.req" says), with "Retry-After"
    // when the client is locked out for wrong passwords.
    bool autorizar_alteracao(Session& session, const Params& params);

    // Fills the macro "CAMPO_ALTERACAO" of a page with the hidden field that
    // carries the token of autorizar_alteracao(); every form that changes
    // something holds $CAMPO_ALTERACAO$.
    void campo_alteracao(Torvi::Template& page, Session& session);

    // Fills "ENTRADA", "SAIDA" and "BATERIA" from one reading; the reading's
    // device association is loaded if needed.
    void campos_evento(Torvi::Template& page, DB::Model::Evento& evento);

public:
    // Page links of the history lists; `extra` is appended to every link
    // as it is (callers build it with url_encode()d values).
    static std::string paginator(const std::string& url, int page, int total, int per_page,
                                 const std::string& extra);

    static std::string find_param(const Params& params, const std::string& name, const std::string& def);
    static int find_param(const Params& params, const std::string& name, const char* label, int def);
    static int find_param(const Params& params, const std::string& name, int def);
    static int find_param(const Params& params, const std::string& name);

    // Strict decimal integer with an optional sign; throws
    // std::invalid_argument otherwise (std::out_of_range when too large).
    static int to_int(const std::string& text);

    static std::string html_escape(const std::string& text);
    static std::string url_encode(const std::string& text);

private:
    Server::Manager& manager_;
};

// "sim", "indefinido" (null) or "não" (ISO-8859-1).
std::ostream& operator<<(std::ostream& out, const DB::BooleanField& value);

}}} // namespace QEL::HTTP::Handlers
