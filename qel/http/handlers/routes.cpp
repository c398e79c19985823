/*
 * Declares the route table and installs it on the server. Each Rota pairs a path prefix with a
 * factory for its handler and a list of Pedido patterns. A pattern says which method and
 * parameters make a request a change that needs authorization. register_routes creates every
 * handler, keeps it in the caller's vector, and attaches a guard to each route that has patterns.
 * The guard decides through pode_exigir and exigencia, then through Acesso::avaliar_alteracao, and
 * answers a refusal itself.
 */
#include "qel/http/handlers/routes.hpp"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "qel/http/handlers/acesso.hpp"
#include "qel/http/handlers/cadastro_cliente.hpp"
#include "qel/http/handlers/cadastro_email.hpp"
#include "qel/http/handlers/cadastro_script.hpp"
#include "qel/http/handlers/cadastro_usuario.hpp"
#include "qel/http/handlers/configuracao.hpp"
#include "qel/http/handlers/dados.hpp"
#include "qel/http/handlers/envio_comandos.hpp"
#include "qel/http/handlers/equipamento.hpp"
#include "qel/http/handlers/estado.hpp"
#include "qel/http/handlers/evento.hpp"
#include "qel/http/handlers/eventos.hpp"
#include "qel/http/handlers/graficos.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/log.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/painel.hpp"
#include "qel/http/handlers/root.hpp"
#include "qel/http/handlers/status.hpp"
#include "qel/http/handlers/update.hpp"
#include "torvi/http/file_handler.hpp"
#include "torvi/http/server.hpp"
#include "qel/server/manager.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

// The factory for pages whose constructor takes the manager.
template <class Pagina>
std::shared_ptr<Torvi::HTTP::Handler> pagina(Server::Manager& manager) {
    return std::make_shared<Pagina>(manager);
}

// The file handlers do not use the manager; they serve from "web" and "web/public".
std::shared_ptr<Torvi::HTTP::Handler> arquivos_web(Server::Manager&) {
    return std::make_shared<Torvi::HTTP::FileHandler>("web");
}

std::shared_ptr<Torvi::HTTP::Handler> arquivos_publicos(Server::Manager&) {
    return std::make_shared<Torvi::HTTP::FileHandler>("web/public");
}

constexpr Exigencia alteracao = Exigencia::alteracao;

// A history is cleared by a POST whose "delete" is "1"; a link or a reload
// (a GET) never clears one.
std::vector<Pedido> exclusao_de_historico() { return {{Metodo::post, {{"delete", "1"}}, alteracao}}; }

// A settings form, a command or an update: every request but a GET.
std::vector<Pedido> envio_de_formulario() { return {{Metodo::exceto_get, {}, alteracao}}; }

// The registration forms name what they do in a parameter, on any method.
std::vector<Pedido> acoes(const char* parametro, std::initializer_list<const char*> valores) {
    std::vector<Pedido> pedidos;
    // One pattern per value, and a match on any one of them makes the request a change.
    for (const char* valor : valores) pedidos.push_back({Metodo::qualquer, {{parametro, valor}}, alteracao});
    return pedidos;
}

std::vector<Pedido> acoes_cliente() {
    std::vector<Pedido> pedidos = acoes("_action", {"delete", "execute", "create"});
    // The search lists the computers found; its "add" button registers the
    // ticked ones.
    pedidos.push_back({Metodo::qualquer, {{"_action", "search"}, {"add", nullptr}}, alteracao});
    return pedidos;
}

bool tem_parametros(const Pedido& pedido, const Torvi::HTTP::Params& params) {
    for (const auto& [nome, valor] : pedido.parametros) {
        const auto it = params.find(nome);
        if (it == params.end()) return false;
        // A non-null value must match exactly; a null one only requires a non-empty value. So
        // {"add", nullptr} matches "add=Adicionar" but not "add=".
        if (valor ? it->second != valor : it->second.empty()) return false;
    }
    return true;
}

// The answer to a change that Acesso::avaliar_alteracao refused: 403 when the
// request does not come from a page of this server, 401 with the login
// challenge when it lacks the credentials of a stored account, with
// "Retry-After" when the client is locked out for wrong passwords.
void recusar_alteracao(Torvi::HTTP::Session& session, const Acesso::DecisaoAlteracao& d) {
    auto& response = session.response();
    if (d.decisao == Acesso::Decisao::origem_recusada) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        send_error_message(session, "Altera\xe7\xe3o recusada",
                           "O pedido n\xe3o veio de uma p\xe1gina deste servidor. Abra a p\xe1gina no navegador, "
                           "pelo endere\xe7o do servidor, e repita a opera\xe7\xe3o.");
        return;
    }
    // Every other refusal is a 401 with the Basic challenge, so a browser asks for the
    // credentials.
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
}

// The guard of a route: true lets its page run.
bool admitir(Server::Manager& manager, const Rota& rota, Torvi::HTTP::Session& session) {
    const std::string& metodo = session.request().getMethod();
    // Routes with no pattern for this method pass at once, without reading the parameters; a GET
    // on "/configuracao" is one example.
    if (!pode_exigir(rota, metodo)) return true;
    const Torvi::HTTP::Params params = session.get_request_params();
    switch (exigencia(rota, metodo, params)) {
    case Exigencia::nenhuma: return true;
    case Exigencia::alteracao: break;
    }
    // Only a request that matched a change pattern reaches the credential and origin check.
    const Acesso::DecisaoAlteracao d = Acesso::avaliar_alteracao(manager, session.request(), params);
    if (d.decisao == Acesso::Decisao::aceita) return true;
    recusar_alteracao(session, d);
    return false;
}

} // namespace

const std::vector<Rota>& tabela_rotas() {
    // Paths that begin with another entry's path are listed before it ("/dados_graficos_gauge",
    // "/dados_graficos", "/dados.csv", "/dados"), and "/" comes last to take every other path.
    static const std::vector<Rota> tabela = {
        {"/equipamento", pagina<Equipamento>, {}},
        {"/estado", pagina<Estado>, {}},
        {"/dados_graficos_gauge", pagina<DadosGraficosGauge>, {}},
        {"/dados_graficos", pagina<DadosGraficos>, {}},
        {"/dados.csv", pagina<DadosCsv>, {}},
        {"/dados", pagina<Dados>, exclusao_de_historico()},
        {"/eventos.csv", pagina<EventosCsv>, {}},
        {"/eventos", pagina<Eventos>, exclusao_de_historico()},
        {"/log.csv", pagina<LogCsv>, {}},
        {"/log", pagina<Log>, exclusao_de_historico()},
        {"/evento", pagina<Evento>, {}},
        {"/status", pagina<Status>, {}},
        {"/graficos_gauge", pagina<GraficosGauge>, {}},
        {"/graficos", pagina<Graficos>, {}},
        {"/configuracao_email", pagina<ConfiguracaoEmail>, envio_de_formulario()},
        {"/configuracao_timeouts", pagina<ConfiguracaoTimeouts>, envio_de_formulario()},
        {"/configuracao", pagina<Configuracao>, envio_de_formulario()},
        {"/envio_comandos", pagina<EnvioComandos>, envio_de_formulario()},
        {"/cadastro_email", pagina<CadastroEmail>, acoes("_method", {"delete", "post"})},
        {"/cadastro_cliente", pagina<CadastroCliente>, acoes_cliente()},
        {"/cadastro_script", pagina<CadastroScript>, acoes("_action", {"delete", "edit", "create"})},
        {"/cadastro_usuario", pagina<CadastroUsuario>, acoes("_action", {"delete", "edit", "create", "autentic"})},
        {"/update", pagina<Update>, envio_de_formulario()},
        {"/public", arquivos_web, {}},
        // Browsers ask for it at the root of every site.
        {"/favicon.ico", arquivos_publicos, {}},
        {"/", pagina<Root>, {}},
    };
    // The table is built on the first call and lasts for the program, so the references the guards
    // keep to its entries stay valid.
    return tabela;
}

bool metodo_de(Metodo m, const std::string& metodo) {
    switch (m) {
    case Metodo::qualquer: return true;
    case Metodo::post: return metodo == "POST";
    case Metodo::exceto_get: return metodo != "GET";
    }
    // Reached only for a value outside the enum, which then matches no method.
    return false;
}

bool pode_exigir(const Rota& rota, const std::string& metodo) {
    for (const Pedido& p : rota.pedidos)
        if (p.exigencia != Exigencia::nenhuma && metodo_de(p.metodo, metodo)) return true;
    return false;
}

Exigencia exigencia(const Rota& rota, const std::string& metodo, const Torvi::HTTP::Params& params) {
    Exigencia maior = Exigencia::nenhuma;
    for (const Pedido& p : rota.pedidos)
        if (p.exigencia > maior && metodo_de(p.metodo, metodo) && tem_parametros(p, params)) maior = p.exigencia;
    return maior;
}

void register_routes(Torvi::HTTP::Server& server, Server::Manager& manager,
                     std::vector<std::shared_ptr<Torvi::HTTP::Handler>>& handlers) {
    UPS::DiagnosticoLink& diagnostico = manager.diagnostico_link();
    // The banner callback holds a reference to the manager's link diagnostics, so the manager must
    // outlive the server.
    definir_faixa_estado([&diagnostico] { return faixa_estado(diagnostico.painel()); });
    for (const Rota& rota : tabela_rotas()) {
        std::shared_ptr<Torvi::HTTP::Handler> handler = rota.criar(manager);
        // The caller's vector shares ownership of every handler with the server.
        handlers.push_back(handler);
        Torvi::HTTP::Server::Guard guarda;
        // Routes without patterns are registered with an empty guard.
        if (!rota.pedidos.empty())
            guarda = [&manager, &rota](Torvi::HTTP::Session& session) { return admitir(manager, rota, session); };
        server.register_handler(rota.prefixo, std::move(handler), std::move(guarda));
    }
    // Every page asks the manager whether the seeded password is still in use.
    definir_fonte_avisos([&manager] { return aviso_senha_inicial(manager); });
}

}}} // namespace QEL::HTTP::Handlers
