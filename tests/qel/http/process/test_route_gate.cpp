// The gate of every change, walked over the server's own route table: each
// request the table declares a change is sent, against the real server fed
// by the UPS simulator, in every way a forged or unproven request comes
// (no login, a wrong one, another site, a sandboxed page, no proof of
// origin, a tampered token, another client's token), and each must be
// answered by the gate and change nothing. A route added to the table is
// walked without touching this test.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "admin_support.hpp"
#include "qel/http/handlers/routes.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;
using QEL::HTTP::Handlers::Exigencia;
using QEL::HTTP::Handlers::Metodo;
using QEL::HTTP::Handlers::Pedido;
using QEL::HTTP::Handlers::Rota;
using QEL::HTTP::Handlers::tabela_rotas;
using qeltest::RespostaCurl;
using Campos = std::vector<std::pair<std::string, std::string>>;

const std::string kAdmin = "admin:tulpo";
const std::string kPropria = "Origin: " + qeltest::kServidorWeb;

class RouteGate : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.start_simulator();
        // Many wrong passwords follow: none may lock the test's address out.
        // The update host is this machine's discard port, so that even a
        // gate that failed could not reach out.
        rig_.start_server("[login]\nfalhas = 100000\n[update]\nservidor = 127.0.0.1\nporta = 9\n");
        ASSERT_TRUE(qeltest::wait_http()) << rig_.server_err();
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        ASSERT_TRUE(qeltest::wait_for([&] { return rig_.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; },
                                      20s))
            << rig_.server_err();
    }

    std::string texto(const std::string& sql) const {
        Connection db(rig_.data() + "/qelupsserver.dat");
        auto st = db.create_statement(sql);
        if (!st.step()) return "(nenhuma linha)";
        const auto& v = st.columns()[std::size_t{0}].value;
        if (!v.has_value()) return "(null)";
        if (v.type() == typeid(std::string)) return std::any_cast<std::string>(v);
        if (v.type() == typeid(long long)) return std::to_string(std::any_cast<long long>(v));
        return "(outro tipo)";
    }

    // Everything a change of the pages could touch. The UPS keeps adding
    // readings and events, so of those only the rows already there count.
    std::string estado() const {
        const std::string velhos = " AND id <= " + std::to_string(ultimo_evento_);
        return texto("SELECT group_concat(id || ':' || ifnull(nome, '') || ':' || ifnull(conteudo, ''), ';') "
                     "FROM script") +
               "|" + texto("SELECT group_concat(id || ':' || usuario || ':' || senha, ';') FROM usuario") + "|" +
               texto("SELECT group_concat(id || ':' || ip || ':' || acao_cliente, ';') FROM cliente") + "|" +
               texto("SELECT group_concat(id || ':' || endereco, ';') FROM destinatario_notificacao") + "|" +
               texto("SELECT group_concat(id || ':' || tipo_evento, ';') FROM evento_notificacao") + "|" +
               texto("SELECT count(*) || '' FROM log") + "|" +
               texto("SELECT count(*) || '' FROM evento WHERE tipo = 0" + velhos) + "|" +
               texto("SELECT count(*) || '' FROM evento WHERE tipo <> 0" + velhos) + "|" + rig_.config_file() +
               "|" + std::to_string(comandos_recebidos());
    }

    // The commands the UPS obeyed, by the simulator's notes of them.
    int comandos_recebidos() const {
        std::istringstream notas(rig_.simulator_err());
        int n = 0;
        for (std::string linha; std::getline(notas, linha);)
            for (const char* comando : {"COMANDO_1", "INVERSOR", "CORRENTE_CARREGADOR", "_120V", "_220V"})
                if (linha.find(comando) != std::string::npos) {
                    ++n;
                    break;
                }
        return n;
    }

    // A row in every table a change could empty.
    void semear() {
        rig_.sql("INSERT INTO script (nome, conteudo) VALUES ('parar', 'logger x')");
        rig_.sql("INSERT INTO usuario (usuario, senha) VALUES ('operador', 'x')");
        rig_.sql("INSERT INTO destinatario_notificacao (endereco) VALUES ('nome@exemplo.com.br')");
        rig_.sql("INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) "
                 "SELECT max(id), 6 FROM destinatario_notificacao");
        rig_.sql("INSERT INTO log (created_at, mensagem) VALUES ('20130201T090000', 'Cliente desligado')");
        rig_.sql("INSERT INTO evento (created_at, equipamento_id, tipo) VALUES ('20130201T090000', 1, 6)");
        ultimo_evento_ = rig_.count("SELECT max(id) FROM evento");
    }

    int id(const std::string& tabela, const std::string& where = "") const {
        return rig_.count("SELECT max(id) FROM " + tabela + (where.empty() ? "" : " WHERE " + where));
    }

    qeltest::AdminRig rig_;
    qeltest::Curl curl_;
    int ultimo_evento_ = 0;
};

// How a request claims its right to change something, and how the gate
// must answer it.
struct Modo {
    const char* nome;
    std::string credenciais;         // none when empty
    std::vector<std::string> extra;  // curl options: headers
    std::string token;               // the form's token field, none when empty
    int status;
};

// The parameters of a declared change: its own pairs (a value of "any but
// empty" as "1"), then what the page needs for the change to take effect.
Campos parametros(const Pedido& pedido, const Campos& complemento) {
    Campos campos;
    for (const auto& [nome, valor] : pedido.parametros) campos.emplace_back(nome, valor ? valor : "1");
    campos.insert(campos.end(), complemento.begin(), complemento.end());
    return campos;
}

// "prefix name=value ...": what names a declared change here.
std::string nome_do_pedido(const Rota& rota, const Pedido& pedido) {
    std::string nome = rota.prefixo;
    for (const auto& [campo, valor] : pedido.parametros) nome += std::string(" ") + campo + "=" + (valor ? valor : "*");
    return nome;
}

TEST_F(RouteGate, EveryDeclaredChangeIsRefusedWithoutLoginOrProofOfOriginAndChangesNothing) {
    semear();
    const std::string script = std::to_string(id("script"));
    const std::string admin = std::to_string(id("usuario", "usuario = 'admin'"));
    const std::string operador = std::to_string(id("usuario", "usuario = 'operador'"));
    const std::string cliente = std::to_string(id("cliente"));
    const std::string destino = std::to_string(id("destinatario_notificacao"));

    // What each change needs besides the parameters that make it one, so
    // that it would take effect if the gate let it through. A change the
    // table gains later is walked with its own parameters alone.
    const std::map<std::string, Campos> complementos = {
        {"/configuracao", {{"com_port", "/tmp/outro"}}},
        {"/configuracao_email", {{"smtp_server", "evil.example"}, {"smtp_password", "x"}}},
        {"/configuracao_timeouts", {{"timeout_falha_rede", "1"}, {"timeout_desligamento", "1"}, {"op_deslig", "N"}}},
        {"/envio_comandos", {{"comando", "3"}}},
        {"/cadastro_email _method=post", {{"email", "outro@exemplo.com.br"}, {"evento_6", "6"}}},
        {"/cadastro_email _method=delete", {{"id", destino}}},
        {"/cadastro_cliente _action=create", {{"endereco", "127.0.0.1"}, {"acao", "-1"}}},
        {"/cadastro_cliente _action=delete", {{"id", cliente}, {"confirmar", "S"}}},
        {"/cadastro_cliente _action=execute", {{"id", cliente}, {"confirmar", "S"}}},
        {"/cadastro_cliente _action=search add=*", {{"acao_2", "-1"}, {"ip_127.0.0.9", "on"}}},
        {"/cadastro_script _action=create", {{"nome", "x"}, {"conteudo", "reboot"}}},
        {"/cadastro_script _action=edit", {{"id", script}, {"nome", "x"}, {"conteudo", "reboot"}}},
        {"/cadastro_script _action=delete", {{"id", script}}},
        {"/cadastro_usuario _action=create",
         {{"usuario", "intruso"}, {"senha", "Intruso-4711"}, {"senha_conf", "Intruso-4711"}}},
        {"/cadastro_usuario _action=edit", {{"id", admin}, {"senha", "Intruso-4711"}, {"senha_conf", "Intruso-4711"}}},
        {"/cadastro_usuario _action=delete", {{"id", operador}}},
        {"/cadastro_usuario _action=autentic", {{"evento_", "Y"}}},
    };

    // Tokens as this client and another one got them from a page.
    const std::string token = qeltest::token_da_pagina(curl_.pedir("/log", {}));
    ASSERT_NE(token, "(sem token)");
    const std::string token_alheio = qeltest::token_da_pagina(curl_.pedir("/log", {}, "127.0.0.2"));
    ASSERT_NE(token_alheio, "(sem token)");
    ASSERT_NE(token_alheio, token);
    std::string adulterado = token;
    adulterado.back() = adulterado.back() == '0' ? '1' : '0';

    const std::vector<Modo> modos = {
        {"nothing at all", "", {}, "", 403},
        {"this server's page, no login", "", {"-H", kPropria}, "", 401},
        {"this server's page, wrong password", "admin:errada", {"-H", kPropria}, "", 401},
        {"this server's page, unknown user", "ninguem:tulpo", {"-H", kPropria}, "", 401},
        {"this server's page, not Basic", "", {"-H", kPropria, "-H", "Authorization: Bearer YWRtaW46dHVscG8="}, "",
         401},
        {"its token, no login", "", {}, token, 401},
        {"logged in, from nowhere", kAdmin, {}, "", 403},
        {"logged in, another site", kAdmin, {"-H", "Origin: http://evil.example"}, "", 403},
        {"logged in, another port", kAdmin, {"-H", "Origin: http://127.0.0.1:2002"}, "", 403},
        {"logged in, Origin: null", kAdmin, {"-H", "Origin: null"}, "", 403},
        {"logged in, another site's Referer", kAdmin, {"-H", "Referer: http://evil.example/127.0.0.1:2001"}, "",
         403},
        {"logged in, another site with a valid token", kAdmin, {"-H", "Origin: http://evil.example"}, token, 403},
        {"logged in, tampered token", kAdmin, {}, adulterado, 403},
        {"logged in, another client's token", kAdmin, {}, token_alheio, 403},
    };

    const std::string antes = estado();
    int pedidos = 0;
    for (const Rota& rota : tabela_rotas()) {
        for (const Pedido& pedido : rota.pedidos) {
            if (pedido.exigencia != Exigencia::alteracao) continue;
            const std::string nome = nome_do_pedido(rota, pedido);
            const auto complemento = complementos.find(nome);
            const Campos campos =
                parametros(pedido, complemento == complementos.end() ? Campos() : complemento->second);
            // A change on any method is tried as a link too.
            std::vector<bool> por_get = {false};
            if (pedido.metodo == Metodo::qualquer) por_get.push_back(true);
            for (const bool get : por_get) {
                for (const Modo& m : modos) {
                    SCOPED_TRACE(nome + (get ? " (GET)" : " (POST)") + ": " + m.nome);
                    Campos todos = campos;
                    if (!m.token.empty()) todos.emplace_back("token_alteracao", m.token);
                    std::vector<std::string> args = m.extra;
                    if (!m.credenciais.empty()) args.insert(args.end(), {"-u", m.credenciais});
                    std::string alvo = rota.prefixo;
                    if (get) {
                        std::string query;
                        for (const auto& [campo, valor] : todos)
                            query += (query.empty() ? "?" : "&") + campo + "=" +
                                     qeltest::cliente_http::codificar(valor);
                        alvo += query;
                    } else {
                        if (todos.empty()) args.insert(args.end(), {"--data", ""});
                        for (const auto& [campo, valor] : todos)
                            args.insert(args.end(), {"--data-urlencode", campo + "=" + valor});
                    }
                    const RespostaCurl r = curl_.pedir(alvo, args);
                    ++pedidos;
                    EXPECT_EQ(r.status, m.status) << r.corpo;
                    if (m.status == 403) {
                        EXPECT_TRUE(r.tem("<h1>Altera\xe7\xe3o recusada</h1>")) << r.corpo;
                        EXPECT_EQ(r.cabecalho("www-authenticate"), "") << "a forged request must not raise a login box";
                    } else {
                        EXPECT_EQ(r.cabecalho("www-authenticate"), "Basic realm=\"QEL UPS Server\"");
                        EXPECT_TRUE(r.tem("<h1>Login necess\xe1rio</h1>")) << r.corpo;
                    }
                    ASSERT_EQ(estado(), antes);
                }
            }
        }
    }
    // The walk found the changes of the history, settings, command,
    // registration and update pages.
    EXPECT_GE(pedidos, 20 * static_cast<int>(modos.size()));
    // No command reached the UPS.
    EXPECT_EQ(comandos_recebidos(), 0) << rig_.simulator_err();

    // Reading is no change: with "autentic.req" = "N" every route still
    // answers a plain GET from anywhere without a login.
    for (const Rota& rota : tabela_rotas()) {
        SCOPED_TRACE(rota.prefixo);
        const RespostaCurl r = curl_.pedir(rota.prefixo, {"-H", "Origin: null"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 401) << r.corpo;
        EXPECT_NE(r.status, 403) << r.corpo;
    }
    EXPECT_EQ(estado(), antes);
}

} // namespace
