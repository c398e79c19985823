/*
 * Builds the page layout and sends pages inside it. The layout template gets script, IE-only
 * script and stylesheet tags plus the notices of a process-wide source, and the page goes into
 * CONTENT before the response is sent. The source sits behind a mutex so it can be replaced while
 * requests read it.
 */
#include "qel/http/handlers/layout.hpp"

#include <mutex>
#include <ostream>

#include <Poco/Net/HTTPServerResponse.h>

#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

const char* const kLayout = "web/views/layouts/application.html";

// Holds the source as a shared_ptr to const, so a reader copies the pointer under the lock and
// calls the function outside it; replacing the source never destroys one still running.
struct Avisos {
    std::mutex mutex;
    std::shared_ptr<const FonteAvisos> fonte;
};

// A function-local static, built on first use, so it exists before any registration or request
// whatever the order of static initialisation.
Avisos& avisos() {
    static Avisos a;
    return a;
}

std::string avisos_atuais() {
    std::shared_ptr<const FonteAvisos> fonte;
    {
        std::lock_guard<std::mutex> lock(avisos().mutex);
        fonte = avisos().fonte;
    }
    // An unset pointer and an empty std::function both give no notices.
    return fonte && *fonte ? (*fonte)() : std::string();
}

} // namespace

void definir_fonte_avisos(FonteAvisos fonte) {
    // Allocated before the lock is taken, so the critical section is only a pointer swap.
    auto nova = std::make_shared<const FonteAvisos>(std::move(fonte));
    std::lock_guard<std::mutex> lock(avisos().mutex);
    avisos().fonte = std::move(nova);
}

std::shared_ptr<Torvi::Template> layout(const FileList& scripts, const FileList& scripts_ie,
                                        const FileList& stylesheets) {
    auto t = std::make_shared<Torvi::Template>(kLayout);
    std::ostream& js = t->get_stream("JAVASCRIPT_FILES");
    for (const auto& name : scripts)
        js << "<script src=\"/public/javascript/" << name
           << ".js\" language=\"javascript\" type=\"text/javascript\"></script>\n";
    std::ostream& ie = t->get_stream("JAVASCRIPT_FILES_IE");
    for (const auto& name : scripts_ie)
        ie << "<!--[if IE]><script src=\"/public/javascript/" << name
           << ".js\" language=\"javascript\" type=\"text/javascript\"></script><![endif]-->\n";
    std::ostream& css = t->get_stream("STYLESHEET_FILES");
    for (const auto& name : stylesheets)
        css << "<link rel=\"stylesheet\" href=\"/public/stylesheet/" << name << ".css\" type=\"text/css\">\n";
    t->get_stream("AVISOS") << avisos_atuais();
    return t;
}

void send_with_layout(Session& session, const std::string& content) { send_with_layout(session, content, {}); }

void send_with_layout(Session& session, const std::string& content, const FileList& scripts,
                      const FileList& scripts_ie, const FileList& stylesheets) {
    auto t = layout(scripts, scripts_ie, stylesheets);
    t->get_stream("CONTENT") << content;
    std::ostream& body = session.response().send();
    t->write(body);
}

void send_with_layout(Session& session, Torvi::Template& page, const FileList& scripts, const FileList& scripts_ie,
                      const FileList& stylesheets) {
    auto t = layout(scripts, scripts_ie, stylesheets);
    page.write(t->get_stream("CONTENT"));
    std::ostream& body = session.response().send();
    t->write(body);
}

}}} // namespace QEL::HTTP::Handlers
