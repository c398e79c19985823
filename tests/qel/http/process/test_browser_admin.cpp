// The settings and command pages in a real browser: headless Chromium,
// driven through its DevTools protocol, logs in (Basic credentials, with
// "autentic.req" = "Y"), fills the shutdown-timings form and submits it by
// its button, and the test reads the notice the server sent back and the
// settings file. Any script error of the server's pages counts as a fault.
// A screenshot of each page is kept in the build tree (test-artifacts/).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Buffer.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include "admin_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Poco::JSON::Object;

const char* const kChromium = "/usr/bin/chromium";
const std::string kArtefatos = QELUPS_BINARY_DIR "/test-artifacts";
constexpr int kPortaDevtools = 9222;

// One page of Chromium through the DevTools protocol: commands answered by
// id, events kept in arrival order.
class Devtools {
public:
    explicit Devtools(const std::string& caminho_ws)
        : sessao_("127.0.0.1", kPortaDevtools),
          pedido_(Poco::Net::HTTPRequest::HTTP_GET, caminho_ws, Poco::Net::HTTPMessage::HTTP_1_1) {
        socket_ = std::make_unique<Poco::Net::WebSocket>(sessao_, pedido_, resposta_);
        socket_->setReceiveTimeout(Poco::Timespan(30, 0));
    }

    Object::Ptr comando(const std::string& metodo, Object::Ptr params = new Object) {
        Object pedido;
        const int id = ++ultimo_id_;
        pedido.set("id", id);
        pedido.set("method", metodo);
        pedido.set("params", params);
        std::ostringstream texto;
        Poco::JSON::Stringifier::stringify(pedido, texto);
        const std::string t = texto.str();
        socket_->sendFrame(t.data(), static_cast<int>(t.size()), Poco::Net::WebSocket::FRAME_TEXT);
        for (;;) {
            Object::Ptr m = receber();
            if (m->has("id") && m->getValue<int>("id") == id) {
                if (m->has("error")) throw std::runtime_error(metodo + ": " + texto_de(m->getObject("error")));
                return m->getObject("result");
            }
            eventos_.push_back(m);
        }
    }

    // Waits for the next event `metodo` (already received ones count).
    bool esperar(const std::string& metodo, std::chrono::seconds prazo = 30s) {
        const auto fim = std::chrono::steady_clock::now() + prazo;
        for (;;) {
            for (auto it = eventos_.begin(); it != eventos_.end(); ++it) {
                if ((*it)->getValue<std::string>("method") == metodo) {
                    eventos_.erase(eventos_.begin(), it + 1);
                    return true;
                }
                anotar(*it);
            }
            eventos_.clear();
            if (std::chrono::steady_clock::now() > fim) return false;
            eventos_.push_back(receber());
        }
    }

    // The value of a JavaScript expression, as text.
    std::string avaliar(const std::string& expressao) {
        Object::Ptr p = new Object;
        p->set("expression", expressao);
        p->set("returnByValue", true);
        Object::Ptr r = comando("Runtime.evaluate", p);
        if (r->has("exceptionDetails")) return "(exce\xc3\xa7\xc3\xa3o) " + texto_de(r->getObject("exceptionDetails"));
        return r->getObject("result")->get("value").toString();
    }

    void navegar(const std::string& url) {
        Object::Ptr p = new Object;
        p->set("url", url);
        comando("Page.navigate", p);
        ASSERT_TRUE(esperar("Page.loadEventFired")) << url;
    }

    void screenshot(const std::string& nome) {
        Object::Ptr p = new Object;
        p->set("format", "png");
        Object::Ptr r = comando("Page.captureScreenshot", p);
        std::istringstream base64(r->getValue<std::string>("data"));
        Poco::Base64Decoder decodificador(base64);
        std::string png((std::istreambuf_iterator<char>(decodificador)), std::istreambuf_iterator<char>());
        std::filesystem::create_directories(kArtefatos);
        qeltest::write_file(kArtefatos + "/" + nome + ".png", png);
        EXPECT_GT(png.size(), 10000u) << nome;
        EXPECT_EQ(png.substr(1, 3), "PNG") << nome;
    }

    // Script errors and console messages seen so far.
    const std::vector<std::string>& erros() {
        esperar("(nenhum)", 0s);
        return erros_;
    }

private:
    static std::string texto_de(const Object::Ptr& o) {
        std::ostringstream s;
        Poco::JSON::Stringifier::stringify(o, s);
        return s.str();
    }

    Object::Ptr receber() {
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        socket_->receiveFrame(buffer, flags);
        const std::string texto(buffer.begin(), buffer.size());
        return Poco::JSON::Parser().parse(texto).extract<Object::Ptr>();
    }

    // Uncaught exceptions, console errors and warnings, failed loads; not
    // the browser's advice, nor the favicon no page names.
    void anotar(const Object::Ptr& evento) {
        const std::string metodo = evento->getValue<std::string>("method");
        Object::Ptr p = evento->getObject("params");
        bool erro = false;
        if (metodo == "Runtime.exceptionThrown") {
            erro = true;
        } else if (metodo == "Runtime.consoleAPICalled") {
            const std::string tipo = p->getValue<std::string>("type");
            erro = tipo == "error" || tipo == "warning" || tipo == "assert";
        } else if (metodo == "Log.entryAdded") {
            Object::Ptr e = p->getObject("entry");
            const std::string nivel = e->getValue<std::string>("level");
            const std::string url = e->has("url") ? e->getValue<std::string>("url") : std::string();
            erro = (nivel == "error" || nivel == "warning") && url.find("/favicon.ico") == std::string::npos;
        }
        if (erro) erros_.push_back(texto_de(evento));
    }

    Poco::Net::HTTPClientSession sessao_;
    Poco::Net::HTTPRequest pedido_;
    Poco::Net::HTTPResponse resposta_;
    std::unique_ptr<Poco::Net::WebSocket> socket_;
    int ultimo_id_ = 0;
    std::vector<Object::Ptr> eventos_;
    std::vector<std::string> erros_;
};

// The DevTools address of the first page of the browser on the port.
std::string pagina_devtools() {
    std::string caminho;
    qeltest::wait_for(
        [&] {
            try {
                const qeltest::Resposta r = qeltest::http_get("/json/list", kPortaDevtools);
                Poco::JSON::Array::Ptr lista = Poco::JSON::Parser().parse(r.body).extract<Poco::JSON::Array::Ptr>();
                for (std::size_t i = 0; i < lista->size(); ++i) {
                    Object::Ptr alvo = lista->getObject(static_cast<unsigned>(i));
                    if (alvo->getValue<std::string>("type") != "page") continue;
                    const std::string ws = alvo->getValue<std::string>("webSocketDebuggerUrl");
                    caminho = ws.substr(ws.find("/devtools/"));
                    return true;
                }
            } catch (const std::exception&) {
            }
            return false;
        },
        30s);
    return caminho;
}

TEST(BrowserAdmin, LogInChangeTheShutdownTimingsAndSeeTheNotice) {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "install Debian's chromium (scripts/bootstrap.sh)";
    ASSERT_TRUE(std::filesystem::exists(QELUPS_SOURCE_DIR "/web/public/javascript/jquery.js"))
        << "the web assets are not linked: run scripts/link-web-assets.sh";
    qeltest::AdminRig rig;
    rig.start_simulator();
    rig.start_server("[autentic]\nreq = Y\n");
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();

    qeltest::TempDir perfil;
    qeltest::Process chromium(
        {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + perfil.file("profile"), "--window-size=1280,1000",
         "--remote-debugging-port=" + std::to_string(kPortaDevtools), "--remote-allow-origins=*", "about:blank"},
        {{"HOME", perfil.path()}, {"XDG_CONFIG_HOME", perfil.file("config")}, {"XDG_CACHE_HOME", perfil.file("cache")}});
    const std::string ws = pagina_devtools();
    ASSERT_FALSE(ws.empty()) << chromium.err();
    Devtools dt(ws);
    dt.comando("Page.enable");
    dt.comando("Runtime.enable");
    dt.comando("Log.enable");

    // The login: the browser answers the server's challenge with these.
    dt.navegar("http://admin:tulpo@127.0.0.1:2001/configuracao_timeouts");
    ASSERT_EQ(dt.avaliar("document.querySelector('h1').textContent"), "Desligamento dos computadores clientes")
        << dt.avaliar("document.body.innerText");
    dt.screenshot("configuracao_timeouts");

    // Fill the form and press its button, as a person would.
    dt.avaliar("document.getElementById('timeout_falha_rede').value = '25';"
               "document.getElementById('timeout_desligamento').value = '90';"
               "document.querySelector('input[name=op_deslig][value=Y]').checked = true;"
               "document.querySelector('input[name=mode_deslig][value=rede]').checked = true;"
               "document.querySelector('#form_configuracao_timeouts button[type=submit]').click(); 'ok'");
    ASSERT_TRUE(dt.esperar("Page.loadEventFired"));
    // The page is ISO-8859-1; the protocol speaks UTF-8.
    EXPECT_EQ(dt.avaliar("document.getElementById('notice').textContent"), "Configura\xc3\xa7\xc3\xa3o atualizada ")
        << dt.avaliar("document.body.innerText");
    EXPECT_EQ(dt.avaliar("document.getElementById('opcao_deslig').textContent"), "habilitado por rede:");
    EXPECT_NE(dt.avaliar("document.getElementById('descricao_deslig').textContent").find("por 25 minuto(s)"),
              std::string::npos);
    EXPECT_EQ(rig.setting("timeout", "falha-rede"), "25");
    EXPECT_EQ(rig.setting("timeout", "desligamento"), "90");
    EXPECT_EQ(rig.setting("habilitar_deslig", "mode"), "rede");
    dt.screenshot("configuracao_timeouts_salva");

    // Every other new page, as the menu reaches it.
    for (const char* pagina : {"configuracao", "configuracao_email", "envio_comandos"}) {
        SCOPED_TRACE(pagina);
        dt.navegar(std::string("http://127.0.0.1:2001/") + pagina);
        EXPECT_EQ(dt.avaliar(std::string("document.querySelector('a[href=\"/") + pagina + "\"]') !== null"), "true");
        EXPECT_EQ(dt.avaliar("document.querySelector('form') !== null"), "true")
            << dt.avaliar("document.body.innerText");
        dt.screenshot(pagina);
    }
    dt.navegar("http://127.0.0.1:2001/update");
    EXPECT_EQ(dt.avaliar("document.querySelector('h1').textContent"), "Atualiza\xc3\xa7\xc3\xa3o do software");
    dt.screenshot("update");

    // The e-mail page's script hides the user and password when the server
    // asks for no login.
    dt.navegar("http://127.0.0.1:2001/configuracao_email");
    dt.avaliar("jQuery('#smtp_login_method').val('none').trigger('change'); 'ok'");
    EXPECT_EQ(dt.avaliar("String(jQuery('#smtp_password').is(':visible'))"), "false");

    EXPECT_TRUE(dt.erros().empty()) << [&] {
        std::string s;
        for (const auto& e : dt.erros()) s += e + "\n";
        return s;
    }();
}

} // namespace
