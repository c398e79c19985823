#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "torvi/http/session.hpp"

namespace Torvi { class Template; }

// The one layout file around every page of the server
// ("web/views/layouts/application.html").
namespace QEL { namespace HTTP { namespace Handlers {

using Torvi::HTTP::Session;
// Script or stylesheet names, without their extension.
using FileList = std::vector<std::string>;

// The layout with its macros JAVASCRIPT_FILES, JAVASCRIPT_FILES_IE and
// STYLESHEET_FILES filled (empty for empty lists), and AVISOS with the
// notices of the registered source; CONTENT is the caller's.
std::shared_ptr<Torvi::Template> layout(const FileList& scripts, const FileList& scripts_ie,
                                        const FileList& stylesheets);

// `content` as the page inside the layout, sent as the response.
void send_with_layout(Session& session, const std::string& content);
// The same with the layout's file lists.
void send_with_layout(Session& session, const std::string& content, const FileList& scripts,
                      const FileList& scripts_ie = {}, const FileList& stylesheets = {});
// The filled page template inside the layout, sent as the response. The
// page is written before any header goes out, so a missing page file still
// ends on the error path.
void send_with_layout(Session& session, Torvi::Template& page, const FileList& scripts = {},
                      const FileList& scripts_ie = {}, const FileList& stylesheets = {});

// Where the notices every page shows above its content come from (HTML,
// ISO-8859-1; empty for none): asked once per page, on the request's
// thread. The route registration sets it before the server starts; without
// one no notice is shown.
using FonteAvisos = std::function<std::string()>;
void definir_fonte_avisos(FonteAvisos fonte);

}}} // namespace QEL::HTTP::Handlers
