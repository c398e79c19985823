// The registration pages (scripts, users, clients, notification recipients)
// against the real server fed by the UPS simulator, with curl as the
// browser: each form's main paths and refusals, what they store, and what
// no page may show or let through (a password, a change without the login
// or from another site, a malformed address).
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "curl_support.hpp"
#include "support/agente.hpp"
#include "support/cerr_capture.hpp"
#include "support/rede.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;
using qeltest::RespostaCurl;

const std::string kAdmin = "admin:tulpo";
const std::string kPropria = "Origin: " + qeltest::kServidorWeb;
using Campos = std::vector<std::pair<std::string, std::string>>;

// The texts of the pages, ISO-8859-1.
const std::string kSenhasDiferentes = "A senha e sua confirma\xe7\xe3o n\xe3o coincidem";
const std::string kAvisoSenhaInicial = "ainda usa a senha de f\xe1" "brica";

class Cadastro : public ::testing::Test {
protected:
    Cadastro() {
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", rig_.dir() + "/web");
    }

    // The simulator, then the server with these settings; waits until the
    // UPS is identified.
    void iniciar(const std::string& config = "") {
        rig_.start_simulator();
        rig_.start_server(config);
        ASSERT_TRUE(qeltest::wait_for(
            [&] { return qeltest::servidor_web_responde("/public/stylesheet/qel.css"); },
            20s))
            << rig_.server_err();
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
    }

    RespostaCurl get(const std::string& caminho, bool com_login = true) {
        std::vector<std::string> args;
        if (com_login) args = {"-u", kAdmin};
        return guardar(curl_.pedir(caminho, args));
    }

    // A form posted from this server's page (its Origin) with the given
    // credentials (none when empty) and extra curl options.
    RespostaCurl postar(const std::string& caminho, const Campos& campos, const std::string& credenciais = kAdmin,
                        std::vector<std::string> extra = {"-H", kPropria}) {
        std::vector<std::string> args = std::move(extra);
        if (!credenciais.empty()) {
            args.push_back("-u");
            args.push_back(credenciais);
        }
        if (campos.empty()) args.insert(args.end(), {"--data", ""});
        for (const auto& c : campos) {
            args.push_back("--data-urlencode");
            args.push_back(c.first + "=" + c.second);
        }
        return guardar(curl_.pedir(caminho, args));
    }

    // Every page answered is kept, to look for secrets in all of them.
    RespostaCurl guardar(RespostaCurl r) {
        paginas_.push_back(r.corpo);
        return r;
    }

    int linhas(const std::string& where) const { return rig_.count("SELECT COUNT(*) FROM " + where); }

    std::string texto(const std::string& sql) const {
        Connection db(rig_.data() + "/qelupsserver.dat");
        auto st = db.create_statement(sql);
        if (!st.step()) return "(nenhuma linha)";
        const auto& v = st.columns()[std::size_t{0}].value;
        if (!v.has_value()) return "(null)";
        if (v.type() == typeid(std::string)) return std::any_cast<std::string>(v);
        if (v.type() == typeid(long long)) return "(inteiro)" + std::to_string(std::any_cast<long long>(v));
        return "(outro tipo)";
    }

    int id(const std::string& sql) const { return rig_.count(sql); }

    static bool tem_aviso(const RespostaCurl& r, const std::string& classe, const std::string& texto) {
        return r.corpo.find("<div class=\"" + classe + "\">" + texto) != std::string::npos;
    }

    qeltest::UpsRig rig_;
    qeltest::Curl curl_;
    std::vector<std::string> paginas_;
};

#define EXPECT_AVISO(resposta, classe, texto)                                        \
    do {                                                                             \
        const RespostaCurl& r_ = (resposta);                                         \
        EXPECT_EQ(r_.status, 200) << r_.corpo;                                       \
        EXPECT_TRUE(Cadastro::tem_aviso(r_, classe, texto)) << "wanted <div class=\"" \
            << classe << "\">" << texto << "\nin:\n" << r_.corpo;                    \
    } while (0)

// ---------------------------------------------------------------------------
// Scripts

TEST_F(Cadastro, ScriptsKeepTheirTextAndCannotBeDeletedWhileAClientRunsThem) {
    iniciar();
    EXPECT_AVISO(postar("/cadastro_script", {{"_action", "create"}, {"id", "0"}, {"nome", "zeros"}, {"conteudo", "007"}}),
                 "notice", "Registro adicionado");
    const int sid = id("SELECT id FROM script WHERE nome = 'zeros'");
    ASSERT_GT(sid, 0);
    EXPECT_EQ(texto("SELECT conteudo FROM script WHERE id = " + std::to_string(sid)), "007")
        << "a body that reads as a number keeps its digits";

    const RespostaCurl lista = get("/cadastro_script");
    EXPECT_NE(lista.corpo.find("<h1>Cadastro de scripts</h1>"), std::string::npos);
    EXPECT_NE(lista.corpo.find("<tr><td>zeros</td>"), std::string::npos) << lista.corpo;
    EXPECT_NE(lista.corpo.find("Cadastro de novo script"), std::string::npos);
    EXPECT_NE(lista.corpo.find("src=\"/public/images/BOTON22.jpg\""), std::string::npos);

    const RespostaCurl mostrado = postar("/cadastro_script", {{"_action", "show"}, {"id", std::to_string(sid)}});
    EXPECT_NE(mostrado.corpo.find("Edi\xe7\xe3o de script"), std::string::npos) << mostrado.corpo;
    EXPECT_NE(mostrado.corpo.find("name=\"conteudo\">007</textarea>"), std::string::npos) << mostrado.corpo;
    EXPECT_NE(mostrado.corpo.find("value=\"edit\""), std::string::npos);

    // A browser sends the textarea's lines with CR LF; the shell wants LF.
    // Markup in a name is shown as text.
    EXPECT_AVISO(postar("/cadastro_script", {{"_action", "edit"},
                                             {"id", std::to_string(sid)},
                                             {"nome", "<b>parar</b>"},
                                             {"conteudo", "#!/bin/sh\r\nlogger parar\r\n"}}),
                 "notice", "Registro atualizado");
    EXPECT_EQ(texto("SELECT conteudo FROM script WHERE id = " + std::to_string(sid)), "#!/bin/sh\nlogger parar\n");
    EXPECT_NE(get("/cadastro_script").corpo.find("<td>&lt;b&gt;parar&lt;/b&gt;</td>"), std::string::npos);

    // An empty script would have the client run nothing and report it run:
    // refused, on creation and on edit, and nothing is stored.
    for (const char* conteudo : {"", " \r\n "}) {
        EXPECT_AVISO(postar("/cadastro_script",
                            {{"_action", "create"}, {"id", "0"}, {"nome", "vazio"}, {"conteudo", conteudo}}),
                     "notice_failure", "O script n\xe3o pode ficar vazio");
        EXPECT_AVISO(postar("/cadastro_script",
                            {{"_action", "edit"}, {"id", std::to_string(sid)}, {"nome", "vazio"}, {"conteudo", conteudo}}),
                     "notice_failure", "O script n\xe3o pode ficar vazio");
    }
    EXPECT_EQ(linhas("script"), 1);
    EXPECT_EQ(texto("SELECT nome || '|' || conteudo FROM script WHERE id = " + std::to_string(sid)),
              "<b>parar</b>|#!/bin/sh\nlogger parar\n");

    // A client runs it: deleting it would leave the client without its
    // script, so it is refused.
    rig_.sql("INSERT INTO cliente (ip, acao_cliente, script_id) VALUES ('10.77.0.9', 1, " + std::to_string(sid) + ")");
    EXPECT_AVISO(postar("/cadastro_script", {{"_action", "delete"}, {"id", std::to_string(sid)}}), "notice_failure",
                 "Script em uso por 1 cliente(s)");
    EXPECT_EQ(linhas("script"), 1);
    rig_.sql("UPDATE cliente SET acao_cliente = 0 WHERE ip = '10.77.0.9'");
    EXPECT_AVISO(postar("/cadastro_script", {{"_action", "delete"}, {"id", std::to_string(sid)}}), "notice",
                 "Registro removido");
    EXPECT_EQ(linhas("script"), 0);
}

// ---------------------------------------------------------------------------
// Users

TEST_F(Cadastro, UsersAreRefusedWithANoticeStoredHashedAndTheLastOneIsKept) {
    iniciar();
    struct Recusa {
        const char* caso;
        std::string usuario, senha, confirmacao, texto;
    };
    const std::vector<Recusa> recusas = {
        {"empty name", "", "s3gr3d0-a", "s3gr3d0-a", "Informe o nome do usu\xe1rio."},
        {"name taken", "admin", "s3gr3d0-b", "s3gr3d0-b", "J\xe1 existe um usu\xe1rio com o nome admin"},
        {"empty password", "operador", "", "", "A senha n\xe3o pode ficar vazia"},
        {"different confirmation", "operador", "s3gr3d0-c", "s3gr3d0-d", kSenhasDiferentes},
        {"a colon, which the login splits at", "ope:rador", "s3gr3d0-e", "s3gr3d0-e",
         "O nome do usu\xe1rio n\xe3o pode conter &#39;:&#39;"},
        {"a blank, where the login stops reading", "ope rador", "s3gr3d0-f", "s3gr3d0-f",
         "O nome do usu\xe1rio n\xe3o pode conter &#39;:&#39;"},
    };
    for (const auto& r : recusas) {
        SCOPED_TRACE(r.caso);
        const RespostaCurl p = postar("/cadastro_usuario", {{"_action", "create"},
                                                            {"usuario", r.usuario},
                                                            {"senha", r.senha},
                                                            {"senha_conf", r.confirmacao}});
        EXPECT_AVISO(p, "notice_failure", r.texto);
        EXPECT_EQ(linhas("usuario"), 1);
        EXPECT_NE(p.corpo.find("Cadastro de novo usu\xe1rio"), std::string::npos) << "still the new-user form";
    }

    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "create"},
                                              {"usuario", "operador"},
                                              {"senha", "s3nh4-n0v4"},
                                              {"senha_conf", "s3nh4-n0v4"}}),
                 "notice", "Usu\xe1rio adicionado");
    EXPECT_EQ(linhas("usuario WHERE usuario = 'operador' AND senha LIKE 'pbkdf2-sha256$%'"), 1)
        << "stored as a hash";
    EXPECT_EQ(linhas("usuario WHERE senha LIKE '%s3nh4%'"), 0);
    const int operador = id("SELECT id FROM usuario WHERE usuario = 'operador'");
    const int admin = id("SELECT id FROM usuario WHERE usuario = 'admin'");

    // The new account logs in (a change that needs the login goes through).
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "N"}}, "operador:s3nh4-n0v4"),
                 "notice", "Configura\xe7\xe3o salva");

    // Only the other accounts can be deleted from the list: one delete form.
    const RespostaCurl lista = get("/cadastro_usuario");
    EXPECT_EQ(qeltest::occurrences(lista.corpo, "name=\"_action\" value=\"delete\""), 1) << lista.corpo;
    EXPECT_NE(lista.corpo.find("<tr><td>operador</td>"), std::string::npos);

    // Showing a user fills in no password, not even its hash.
    const RespostaCurl mostrado = postar("/cadastro_usuario", {{"_action", "show"}, {"id", std::to_string(operador)}});
    EXPECT_NE(mostrado.corpo.find("Edi\xe7\xe3o de usu\xe1rio"), std::string::npos) << mostrado.corpo;
    EXPECT_EQ(qeltest::occurrences(mostrado.corpo, "type=\"password\""), 2);
    static const std::regex campo_senha("<input [^>]*type=\"password\"[^>]*>");
    for (std::sregex_iterator it(mostrado.corpo.begin(), mostrado.corpo.end(), campo_senha), fim; it != fim; ++it)
        EXPECT_NE(it->str().find("value=\"\""), std::string::npos) << it->str();

    // A new password: refused when it differs from its confirmation (the
    // form stays on the user), stored hashed otherwise.
    const RespostaCurl diferentes = postar("/cadastro_usuario", {{"_action", "edit"},
                                                                 {"id", std::to_string(operador)},
                                                                 {"senha", "s3gr3d0-g"},
                                                                 {"senha_conf", "s3gr3d0-h"}});
    EXPECT_AVISO(diferentes, "notice_failure", kSenhasDiferentes);
    EXPECT_NE(diferentes.corpo.find("Edi\xe7\xe3o de usu\xe1rio"), std::string::npos);
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "edit"},
                                              {"id", std::to_string(operador)},
                                              {"senha", ""},
                                              {"senha_conf", ""}}),
                 "notice_failure", "A senha n\xe3o pode ficar vazia");
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "edit"},
                                              {"id", std::to_string(operador)},
                                              {"senha", "s3nh4-tr0c4d4"},
                                              {"senha_conf", "s3nh4-tr0c4d4"}}),
                 "notice", "Usu\xe1rio atualizado");
    EXPECT_EQ(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "N"}}, "operador:s3nh4-n0v4").status,
              401);
    EXPECT_EQ(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "N"}}, "operador:s3nh4-tr0c4d4").status,
              200);

    // admin may be deleted by a posted form while another account exists;
    // its remembered login goes with it.
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "delete"}, {"id", std::to_string(admin)}},
                        "operador:s3nh4-tr0c4d4"),
                 "notice", "Usu\xe1rio removido");
    EXPECT_EQ(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "N"}}, kAdmin).status, 401);

    // The last account stays.
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "delete"}, {"id", std::to_string(operador)}},
                        "operador:s3nh4-tr0c4d4"),
                 "notice_failure", "O \xfaltimo usu\xe1rio n\xe3o pode ser removido");
    EXPECT_EQ(linhas("usuario"), 1);

    // No page ever held a password typed here, nor a stored hash.
    for (const auto& pagina : paginas_) {
        EXPECT_EQ(pagina.find("s3gr3d0"), std::string::npos) << pagina;
        EXPECT_EQ(pagina.find("s3nh4"), std::string::npos) << pagina;
        EXPECT_EQ(pagina.find("pbkdf2"), std::string::npos) << pagina;
        EXPECT_EQ(pagina.find("tulpo"), std::string::npos) << pagina;
    }
}

TEST_F(Cadastro, TheLoginSwitchTakesEffectAtTheNextRequest) {
    iniciar();
    const RespostaCurl n = get("/cadastro_usuario", false);
    EXPECT_NE(n.corpo.find("type=\"radio\" checked =\"\" name=\"evento_\" value=\"N\""), std::string::npos) << n.corpo;

    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "Y"}}), "notice",
                 "Configura\xe7\xe3o salva");
    EXPECT_NE(qeltest::read_file(rig_.data() + "/qelupsserver.cfg").find("req = Y"), std::string::npos);
    EXPECT_EQ(get("/cadastro_usuario", false).status, 401);
    const RespostaCurl y = get("/cadastro_usuario");
    EXPECT_NE(y.corpo.find("type=\"radio\" checked =\"\" name=\"evento_\" value=\"Y\""), std::string::npos) << y.corpo;

    // The settings' own rule says what the key accepts.
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "talvez"}}), "notice_failure",
                 "&quot;autentic.req&quot; = &quot;talvez&quot; n\xe3o");
    EXPECT_EQ(get("/status", false).status, 401) << "nothing changed";

    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "autentic"}, {"evento_", "N"}}), "notice",
                 "Configura\xe7\xe3o salva");
    EXPECT_EQ(get("/status", false).status, 200);
}

TEST_F(Cadastro, EveryPageAsksToChangeTheInitialPasswordUntilItIsChanged) {
    iniciar();
    const std::vector<std::string> paginas = {"/", "/status", "/log", "/eventos", "/cadastro_script",
                                              "/cadastro_cliente", "/cadastro_email", "/cadastro_usuario"};
    for (const auto& p : paginas) {
        SCOPED_TRACE(p);
        const RespostaCurl r = get(p, false);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.corpo.find(kAvisoSenhaInicial), std::string::npos) << r.corpo;
        EXPECT_NE(r.corpo.find("href=\"/cadastro_usuario\""), std::string::npos);
    }
    // Another account's password does not matter; admin's does.
    EXPECT_AVISO(postar("/cadastro_usuario", {{"_action", "edit"},
                                              {"id", std::to_string(id("SELECT id FROM usuario WHERE usuario = 'admin'"))},
                                              {"senha", "outra-senha"},
                                              {"senha_conf", "outra-senha"}}),
                 "notice", "Usu\xe1rio atualizado");
    for (const auto& p : paginas) {
        SCOPED_TRACE(p);
        const RespostaCurl r = get(p, false);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.corpo.find(kAvisoSenhaInicial), std::string::npos) << r.corpo;
    }
}

// ---------------------------------------------------------------------------
// The gate of every change

class CadastroGate : public Cadastro {
public:
    // A snapshot of everything the registration pages can change.
    std::string estado() const {
        return texto("SELECT group_concat(id || ':' || ifnull(nome, '') || ':' || ifnull(conteudo, ''), ';') FROM script") +
               "|" + texto("SELECT group_concat(id || ':' || usuario || ':' || senha, ';') FROM usuario") + "|" +
               texto("SELECT group_concat(id || ':' || ip || ':' || acao_cliente, ';') FROM cliente") + "|" +
               texto("SELECT group_concat(id || ':' || endereco, ';') FROM destinatario_notificacao") + "|" +
               texto("SELECT count(*) || '' FROM evento_notificacao") + "|" +
               texto("SELECT count(*) || '' FROM log") + "|" + qeltest::read_file(rig_.data() + "/qelupsserver.cfg");
    }
};

// Every way a change is refused is walked over the whole route table in
// test_route_gate.cpp; here, what the registration forms let through.
TEST_F(CadastroGate, LookingNeedsNoLoginAndAFormsTokenIsProofOfOrigin) {
    // "autentic.req" = "N": the pages themselves are open.
    iniciar();
    rig_.sql("INSERT INTO script (nome, conteudo) VALUES ('parar', 'logger x')");
    rig_.sql("INSERT INTO destinatario_notificacao (endereco) VALUES ('nome@exemplo.com.br')");
    const std::string script = std::to_string(id("SELECT id FROM script"));
    const std::string admin = std::to_string(id("SELECT id FROM usuario"));
    const std::string destino = std::to_string(id("SELECT id FROM destinatario_notificacao"));
    const std::string antes = estado();
    // Looking changes nothing and needs no login while the pages are open.
    EXPECT_EQ(postar("/cadastro_script", {{"_action", "show"}, {"id", script}}, "", {}).status, 200);
    EXPECT_EQ(postar("/cadastro_usuario", {{"_action", "show"}, {"id", admin}}, "", {}).status, 200);
    EXPECT_EQ(get("/cadastro_cliente", false).status, 200);
    EXPECT_EQ(get("/cadastro_email", false).status, 200);
    EXPECT_EQ(estado(), antes);

    // The form's own token is proof enough when a client sends neither
    // Origin nor Referer.
    const std::string token = qeltest::token_da_pagina(get("/cadastro_email", false));
    EXPECT_AVISO(postar("/cadastro_email", {{"_method", "delete"}, {"id", destino}, {"token_alteracao", token}}, kAdmin,
                        {}),
                 "notice", "Registro removido");
    EXPECT_EQ(linhas("destinatario_notificacao WHERE id = " + destino), 0);
}

// ---------------------------------------------------------------------------
// Notification recipients

TEST_F(Cadastro, RecipientsAreStoredWithTheirSubscriptionsAndMalformedAddressesRefused) {
    iniciar();
    EXPECT_AVISO(postar("/cadastro_email", {{"_method", "post"},
                                            {"email", "nome@exemplo.com.br"},
                                            {"evento_1", "1"},
                                            {"evento_6", "6"},
                                            {"evento_13", "13"}}),
                 "notice", "Registro adicionado");
    EXPECT_AVISO(postar("/cadastro_email", {{"_method", "post"}, {"email", "+5511999998888"}}), "notice",
                 "Registro adicionado");
    EXPECT_AVISO(postar("/cadastro_email", {{"_method", "post"}, {"email", "192.0.2.10:162"}, {"evento_8", "8"}}),
                 "notice", "Registro adicionado");
    EXPECT_EQ(linhas("destinatario_notificacao"), 3);
    EXPECT_EQ(linhas("evento_notificacao"), 4);

    const RespostaCurl pagina = get("/cadastro_email");
    EXPECT_NE(pagina.corpo.find("<h1>Notifica\xe7\xf5" "es - Cadastro de Destinos</h1>"), std::string::npos);
    EXPECT_NE(pagina.corpo.find("<tr><td>nome@exemplo.com.br</td><td>1 6 13 </td>"), std::string::npos) << pagina.corpo;
    EXPECT_NE(pagina.corpo.find("<tr><td>+5511999998888</td><td></td>"), std::string::npos) << pagina.corpo;
    EXPECT_NE(pagina.corpo.find("<tr><td>192.0.2.10:162</td><td>8 </td>"), std::string::npos) << pagina.corpo;
    EXPECT_NE(pagina.corpo.find("<script src=\"/public/javascript/jquery.js\" language=\"javascript\" "
                                "type=\"text/javascript\"></script>\n<script src=\"/public/javascript/cadastroemail.js\""),
              std::string::npos);
    EXPECT_NE(pagina.corpo.find("<label for=\"evento_6\">6 - Falha na rede</label>"), std::string::npos)
        << pagina.corpo;
    EXPECT_NE(pagina.corpo.find("onclick=\"selectAll();\""), std::string::npos);

    struct Recusa {
        std::string endereco, texto;
    };
    const std::string separador = "O endere\xe7o n\xe3o pode conter espa\xe7os, quebras de linha ou caracteres de controle.";
    const std::vector<Recusa> recusas = {
        {"nome @exemplo.com.br", separador},
        {"nome@exemplo.com.br\r\nRCPT TO:<outro@exemplo.com.br>", separador},
        {"+55 11 99999 8888", separador},
        {"+5511999998888\x1a", separador},
        {"nome@exemplo", "Destino inv\xe1lido"},
        {"192.0.2.300", "Destino inv\xe1lido"},
        {"nada", "Destino inv\xe1lido"},
    };
    for (const auto& r : recusas) {
        SCOPED_TRACE(r.endereco);
        EXPECT_AVISO(postar("/cadastro_email", {{"_method", "post"}, {"email", r.endereco}, {"evento_6", "6"}}),
                     "notice_failure", r.texto);
        EXPECT_EQ(linhas("destinatario_notificacao"), 3);
        EXPECT_EQ(linhas("evento_notificacao"), 4);
    }

    // Deleting a recipient takes its subscriptions with it.
    const int nome = id("SELECT id FROM destinatario_notificacao WHERE endereco = 'nome@exemplo.com.br'");
    EXPECT_AVISO(postar("/cadastro_email", {{"_method", "delete"}, {"id", std::to_string(nome)}}), "notice",
                 "Registro removido");
    EXPECT_EQ(linhas("destinatario_notificacao"), 2);
    EXPECT_EQ(linhas("evento_notificacao"), 1);
    EXPECT_EQ(linhas("evento_notificacao WHERE destinatario_notificacao_id = " + std::to_string(nome)), 0);
}

// ---------------------------------------------------------------------------
// Clients, against a real agent on another host of a bridged segment

class CadastroClientes : public Cadastro {
protected:
    CadastroClientes() : segmento_("br0", "10.77.0.1/24") {
        segmento_.ligar(host_, "eth0", "10.77.0.2/24");
        qeltest::OpcoesAgente opcoes;
        opcoes.servidores = "10.77.0.1";
        opcoes.netns = host_.ns();
        agente_ = std::make_unique<qeltest::Agente>(opcoes);
        EXPECT_TRUE(agente_->iniciar()) << agente_->err();
    }

    qeltest::Segmento segmento_;
    qeltest::Hospedeiro host_;
    std::unique_ptr<qeltest::Agente> agente_;
};

TEST_F(CadastroClientes, DiscoveryListsTheAgentAndAddsTheTickedAddresses) {
    iniciar();
    const RespostaCurl achados = postar("/cadastro_cliente", {{"_action", "search"}}, "", {});
    EXPECT_EQ(achados.status, 200) << achados.corpo;
    EXPECT_NE(achados.corpo.find("<tr><td><input type=\"checkbox\" name=\"ip_10.77.0.2\" />10.77.0.2</td></tr>"),
              std::string::npos)
        << achados.corpo << rig_.server_err();
    EXPECT_NE(achados.corpo.find("value=\"Adicionar selecionados\" />"), std::string::npos) << "enabled";
    EXPECT_NE(achados.corpo.find("name=\"acao_2\""), std::string::npos);

    // A forged name among the ticked boxes: nothing is added.
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "search"},
                                              {"add", "Adicionar selecionados"},
                                              {"acao_2", "-1"},
                                              {"ip_10.77.0.2", "on"},
                                              // curl sends a name as it is given: this one is
                                              // "ip_10.77.0.3\nHost: x" encoded.
                                              {"ip_10.77.0.3%0AHost:%20x", "on"}}),
                 "notice_failure", "Nenhum cliente adicionado");
    EXPECT_EQ(linhas("cliente WHERE ip LIKE '10.77.%'"), 0);

    EXPECT_EQ(postar("/cadastro_cliente",
                     {{"_action", "search"}, {"add", "Adicionar selecionados"}, {"acao_2", "-1"}, {"ip_10.77.0.2", "on"}})
                  .status,
              200);
    EXPECT_EQ(linhas("cliente WHERE ip = '10.77.0.2' AND acao_cliente = 0"), 1);

    // Registered now: a new search does not offer it again.
    const RespostaCurl depois = postar("/cadastro_cliente", {{"_action", "search"}}, "", {});
    EXPECT_EQ(depois.corpo.find("name=\"ip_10.77.0.2\""), std::string::npos) << depois.corpo;
    EXPECT_NE(depois.corpo.find("value=\"Adicionar selecionados\"disabled=\"disabled\" />"), std::string::npos)
        << depois.corpo;
}

TEST_F(CadastroClientes, NewClientsAreCheckedFirstAndCanBeTestedAndAskedToShutDown) {
    iniciar("[timeout]\ndesligamento = 1\n");
    rig_.sql("INSERT INTO script (nome, conteudo) VALUES ('parar', 'logger parar')");
    const std::string script = std::to_string(id("SELECT id FROM script"));

    // Refused before anything is sent or stored.
    struct Recusa {
        std::string endereco, texto;
    };
    const std::vector<Recusa> recusas = {
        {"10.77.0.2 ", "O endere\xe7o n\xe3o pode conter espa\xe7os"},
        {"10.77.0.2\r\nX: y", "O endere\xe7o n\xe3o pode conter espa\xe7os"},
        {"10.77.0.300", "Endere\xe7o inv\xe1lido"},
        {"cliente;reboot", "Endere\xe7o inv\xe1lido"},
    };
    for (const auto& r : recusas) {
        SCOPED_TRACE(r.endereco);
        EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "create"}, {"endereco", r.endereco}, {"acao", "-1"}}),
                     "notice_failure", r.texto);
        EXPECT_EQ(linhas("cliente"), 1) << "only the seeded client";
    }

    // No agent answers there: the check's text, nothing stored.
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "create"}, {"endereco", "127.0.0.1"}, {"acao", "-1"}}),
                 "notice_failure", "Falha na comunicacao com 127.0.0.1: ");
    EXPECT_EQ(linhas("cliente"), 1);

    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "create"}, {"endereco", "10.77.0.2"}, {"acao", "-1"}}),
                 "notice", "Registro adicionado");
    EXPECT_EQ(linhas("cliente WHERE ip = '10.77.0.2' AND acao_cliente = 0"), 1);
    const std::string cliente = std::to_string(id("SELECT id FROM cliente WHERE ip = '10.77.0.2'"));

    const RespostaCurl lista = get("/cadastro_cliente");
    EXPECT_NE(lista.corpo.find("<tr><td>10.77.0.2</td><td>Desligar</td>"), std::string::npos) << lista.corpo;
    EXPECT_NE(lista.corpo.find("<option value=\"" + script + "\">Executar: parar</option>"), std::string::npos);

    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "check"}, {"id", cliente}}, "", {}), "notice",
                 "Comunicacao com 10.77.0.2 bem sucedida.");

    // "Executar agora" asks first: the question and a form that confirms;
    // nothing is sent until then.
    const RespostaCurl pergunta = postar("/cadastro_cliente", {{"_action", "execute"}, {"id", cliente}});
    EXPECT_EQ(pergunta.status, 200);
    EXPECT_NE(pergunta.corpo.find("<p>Desligar o computador 10.77.0.2 agora? Ele ser\xe1 desligado em 1 segundos.</p>"),
              std::string::npos)
        << pergunta.corpo;
    EXPECT_NE(pergunta.corpo.find("<input type=\"hidden\" name=\"confirmar\" value=\"S\" />"), std::string::npos);
    EXPECT_NE(pergunta.corpo.find("<a href=\"/cadastro_cliente\">Cancelar</a>"), std::string::npos);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(agente_->syslog().contar("Desligando"), 0) << "nothing sent before the confirmation";
    EXPECT_EQ(linhas("log WHERE mensagem LIKE '%10.77.0.2%'"), 0);

    // Confirmed: sent at once, with the configured delay, and reported as
    // done (not as a failure); the agent's halt is its recorder.
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "execute"}, {"id", cliente}, {"confirmar", "S"}}),
                 "notice", "Comando executado em 10.77.0.2 por comando manual.");
    EXPECT_TRUE(agente_->syslog().esperar("Desligando o computador em 1 segundos.", 10s));
    EXPECT_TRUE(agente_->esperar_gravacoes(1, 10s)) << agente_->err();
    EXPECT_EQ(linhas("log WHERE mensagem = 'Comando executado em 10.77.0.2 por comando manual.'"), 1);

    // A client that runs a script shows it; one whose script row is gone
    // still leaves the page usable, so it can be deleted.
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "create"}, {"endereco", "10.77.0.2"}, {"acao", script}}),
                 "notice", "Registro adicionado");
    EXPECT_NE(get("/cadastro_cliente").corpo.find("<td>Executar: parar</td>"), std::string::npos);
    rig_.sql("DELETE FROM script");
    const RespostaCurl sem_script = get("/cadastro_cliente");
    EXPECT_EQ(sem_script.status, 200) << rig_.server_err();
    EXPECT_NE(sem_script.corpo.find("Executar: (script n\xe3o encontrado"), std::string::npos) << sem_script.corpo;

    // A client whose script has nothing to run: refused, nothing sent.
    rig_.sql("INSERT INTO script (nome, conteudo) VALUES ('branco', '  ')");
    rig_.sql("UPDATE cliente SET acao_cliente = 1, script_id = (SELECT id FROM script WHERE nome = 'branco') "
             "WHERE id = " + cliente);
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "execute"}, {"id", cliente}, {"confirmar", "S"}}),
                 "notice_failure",
                 "Falha ao executar comando em 10.77.0.2 por comando manual: o script &#39;branco&#39; esta vazio; "
                 "nada foi enviado.");

    // "Remover" asks first too.
    const RespostaCurl remover = postar("/cadastro_cliente", {{"_action", "delete"}, {"id", cliente}});
    EXPECT_NE(remover.corpo.find("<p>Remover o cliente 10.77.0.2?"), std::string::npos) << remover.corpo;
    EXPECT_EQ(linhas("cliente WHERE id = " + cliente), 1) << "not removed before the confirmation";
    EXPECT_AVISO(postar("/cadastro_cliente", {{"_action", "delete"}, {"id", cliente}, {"confirmar", "S"}}), "notice",
                 "Registro removido");
    EXPECT_EQ(linhas("cliente WHERE id = " + cliente), 0);
}

} // namespace
