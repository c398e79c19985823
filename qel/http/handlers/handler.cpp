#include "qel/http/handlers/handler.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "qel/db/mapper/fields.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/acesso.hpp"
#include "qel/report/localization.hpp"
#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "torvi/template.hpp"


namespace QEL { namespace HTTP { namespace Handlers {

namespace {

const char* const kLayout = "web/views/layouts/application.html";

void write_value_row(std::ostream& out, const char* label, double value, const char* unit) {
    out << "<tr><td><strong>" << label << "</strong></td><td>" << value << unit << "</td></tr>\n";
}

void write_state_row(std::ostream& out, const char* word) {
    if (*word)
        out << "<tr><td class=\"field_label\"><strong>Estado:</strong></td><td class=\"field_estado\">" << word
            << "</td></tr>\n";
}

bool is_true(const DB::BooleanField& f) { return !f.is_null() && f.value(); }

} // namespace

bool Handler::check_credentials(Poco::Net::HTTPServerRequest& request) {
    if (manager_.config().get(&Server::Config::autentic_req_) != "Y") return true;
    const Acesso::ResultadoLogin resultado = Acesso::conferir_login(manager_, request);
    // A refusal goes out as the dispatcher's challenge; the header set here
    // stays on it.
    if (resultado.login == Acesso::Login::bloqueado)
        request.response().set("Retry-After", std::to_string(resultado.espera.count()));
    return resultado.login == Acesso::Login::aceito;
}

bool Handler::autorizar_alteracao(Session& session, const Params& params) {
    const Acesso::DecisaoAlteracao d = Acesso::avaliar_alteracao(manager_, session.request(), params);
    auto& response = session.response();
    switch (d.decisao) {
    case Acesso::Decisao::aceita:
        return true;
    case Acesso::Decisao::origem_recusada:
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        send_error_message(session, "Altera\xe7\xe3o recusada",
                           "O pedido n\xe3o veio de uma p\xe1gina deste servidor. Abra a p\xe1gina no navegador, "
                           "pelo endere\xe7o do servidor, e repita a opera\xe7\xe3o.");
        return false;
    case Acesso::Decisao::login_pedido:
    case Acesso::Decisao::login_bloqueado:
        break;
    }
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
    response.set("WWW-Authenticate", std::string("Basic realm=\"") + Acesso::realm + "\"");
    if (d.decisao == Acesso::Decisao::login_bloqueado) {
        const std::string segundos = std::to_string(d.espera.count());
        response.set("Retry-After", segundos);
        send_error_message(session, "Login bloqueado",
                           "Muitas senhas erradas vieram deste endere\xe7o. Tente de novo em " + segundos +
                               " segundos.");
    } else {
        send_error_message(session, "Login necess\xe1rio",
                           "Altera\xe7\xf5" "es exigem o usu\xe1rio e a senha de uma conta do sistema.");
    }
    return false;
}

void Handler::campo_alteracao(Torvi::Template& page, Session& session) {
    const std::string chave = Acesso::chave_cliente(session.request().clientAddress().host());
    page.get_stream("CAMPO_ALTERACAO") << "<input type=\"hidden\" name=\"" << Acesso::campo_token << "\" value=\""
                                       << Acesso::Token::do_processo().gerar(chave, std::time(nullptr)) << "\">";
}

std::shared_ptr<Torvi::Template> Handler::layout(const FileList& scripts, const FileList& scripts_ie,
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
    return t;
}

void Handler::send_with_layout(Session& session, const std::string& content) {
    auto t = layout({}, {}, {});
    t->get_stream("CONTENT") << content;
    std::ostream& body = session.response().send();
    t->write(body);
}

void Handler::send_with_layout(Session& session, Torvi::Template& page, const FileList& scripts,
                               const FileList& scripts_ie, const FileList& stylesheets) {
    auto t = layout(scripts, scripts_ie, stylesheets);
    // The page is filled before any header goes out, so a missing page file
    // still ends on the error path.
    page.write(t->get_stream("CONTENT"));
    std::ostream& body = session.response().send();
    t->write(body);
}

void Handler::send_error_message(Session& session, const std::string& title, const std::string& message) {
    send_with_layout(session, "<h1>" + title + "</h1>\n" + "<div style=\"font-weight: bold;\">\n" + message +
                                  "\n</div>");
}

void Handler::send_no_record_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Registro n\xe3o encontrado.");
}

void Handler::send_no_device_message(Session& session, const std::string& title) {
    send_error_message(session, title, "Equipamento est\xe1 desconectado !");
}

std::string Handler::paginator(const std::string& url, int page, int total, int per_page,
                               const std::string& extra) {
    std::ostringstream out;
    const int pages = total <= 0 ? 0 : static_cast<int>(std::ceil(static_cast<double>(total) / per_page));
    auto link = [&](int n) { return "<a href=\"" + url + "?page=" + std::to_string(n) + extra + "\">"; };
    if (page == 1)
        out << "&lt;&lt;&nbsp;&lt;&nbsp;";
    else
        out << link(1) << "&lt;&lt;</a>&nbsp;" << link(page - 1) << "&lt;</a>&nbsp;";
    if (pages > 0) {
        const int count = std::min(pages, 10);
        int first;
        if (pages <= 10 || page <= 5)
            first = 1;
        else if (page < pages - 4)
            first = page - 4;
        else
            first = pages - 9;
        for (int n = first; n < first + count; ++n) {
            if (n == page)
                out << n << "&nbsp;";
            else
                out << link(n) << n << "</a>&nbsp;";
        }
    }
    if (page == pages)
        out << "&gt;&nbsp;&gt;&gt;";
    else
        out << link(page + 1) << "&gt;</a>&nbsp;" << link(pages) << "&gt;&gt;</a>";
    return out.str();
}

int Handler::to_int(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) throw std::invalid_argument("not an integer: '" + text + "'");
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') throw std::invalid_argument("not an integer: '" + text + "'");
    long long v = std::stoll(text);  // std::out_of_range for absurd lengths
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw std::out_of_range("integer out of range: '" + text + "'");
    return static_cast<int>(v);
}

std::string Handler::find_param(const Params& params, const std::string& name, const std::string& def) {
    auto it = params.find(name);
    return it == params.end() ? def : it->second;
}

int Handler::find_param(const Params& params, const std::string& name, const char* label, int def) {
    auto it = params.find(name);
    if (it == params.end()) return def;
    try {
        return to_int(it->second);
    } catch (const std::logic_error&) {
        throw ParamError(label);
    }
}

int Handler::find_param(const Params& params, const std::string& name, int def) {
    auto it = params.find(name);
    return it == params.end() ? def : to_int(it->second);
}

int Handler::find_param(const Params& params, const std::string& name) {
    auto it = params.find(name);
    if (it == params.end()) throw ParamError(name.c_str());
    return to_int(it->second);
}

std::string Handler::html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Handler::url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void Handler::campos_evento(Torvi::Template& page, DB::Model::Evento& evento) {
    std::ostream& entrada = page.get_stream("ENTRADA");
    std::ostream& saida = page.get_stream("SAIDA");
    std::ostream& bateria = page.get_stream("BATERIA");
    for (std::ostream* s : {&entrada, &saida, &bateria}) {
        *s << std::fixed;
        Utils::configure_localization(*s);
        *s << std::setprecision(1);
    }

    const auto& falha = evento.rede_em_falha;
    write_state_row(entrada, falha.is_null() ? "" : (falha.value() ? "Falha" : "OK"));
    write_value_row(entrada, "Tens\xe3o de entrada:", evento.tensao_entrada.value(), " V");
    write_value_row(entrada, "Tens\xe3o de entrada m\xednima:", evento.tensao_entrada_minima.value(), " V");
    write_value_row(entrada, "Tens\xe3o de entrada m\xe1xima:", evento.tensao_entrada_maxima.value(), " V");

    const char* estado_saida;
    if (falha.is_null())
        estado_saida = "";
    else if (is_true(evento.potencia_excessiva))
        estado_saida = "Sobrecarga";
    else if (is_true(evento.bypass_ativo))
        estado_saida = "Bypass";
    else if (is_true(evento.modo_inversor))
        estado_saida = falha.value() ? "Backup" : "Online";
    else if (evento.modo_inversor.is_null())
        estado_saida = "";
    else
        estado_saida = "Normal";
    write_state_row(saida, estado_saida);
    write_value_row(saida, "Tens\xe3o de sa\xed" "da:", evento.tensao_saida.value(), " V");
    write_value_row(saida, "Carga do nobreak:", evento.carga.value(), " %");

    const char* estado_bateria;
    if (falha.is_null())
        estado_bateria = "";
    else if (falha.value())
        estado_bateria = "Descarregando";
    else if (is_true(evento.carregador_ativo))
        estado_bateria = "Carregando";
    else if (evento.carregador_ativo.is_null())
        estado_bateria = "";
    else
        estado_bateria = "Carregada";
    write_state_row(bateria, estado_bateria);

    evento.equipamento_id.load();
    const DB::Model::Equipamento& equipamento = *evento.equipamento_id;
    write_value_row(bateria, "Tens\xe3o da bateria:",
                    evento.tensao_bateria.value() * equipamento.quantidade_baterias.value(), " V");
    if (is_true(equipamento.mede_corrente_carregador)) {
        bateria << std::setprecision(0);
        write_value_row(bateria, "Corrente do carregador:", 1000 * evento.corrente_carregador.value(), " mA");
        bateria << std::setprecision(1);
    }
    if (is_true(equipamento.mede_temperatura))
        write_value_row(bateria, "Temperatura:", evento.temperatura.value(), " &#176;C");
}

std::ostream& operator<<(std::ostream& out, const DB::BooleanField& value) {
    if (value.is_null()) return out << "indefinido";
    return out << (value.value() ? "sim" : "n\xe3o");
}

}}} // namespace QEL::HTTP::Handlers
