#pragma once
// Headless Chromium driven through its DevTools protocol, for the tests that
// look at the pages in a real browser. The test waits in real time for a
// condition of the page's own (a script's counter, a notice), with a limit
// of its own, and closes the browser when done: no virtual time, so a feed
// request that is slow to answer cannot keep the browser waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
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

#include "chart_support.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qeltest {

using namespace std::chrono_literals;

// Chromium's headless shell: the same engine without the desktop browser's
// layers, about half the CPU of `chromium --headless` for the same pages.
inline const char* const kChromium = "/usr/bin/chromium-headless-shell";
inline const std::string kArtefatos = QELUPS_BINARY_DIR "/test-artifacts";
constexpr int kPortaDevtools = 9222;

// One page of Chromium through the DevTools protocol: commands answered by
// id, events kept in arrival order.
class Devtools {
    using Object = Poco::JSON::Object;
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

    // Those seen since the last call, as one text (empty when none).
    std::string erros_novos() {
        std::string texto;
        for (const auto& e : erros()) texto += e + "\n";
        erros_.clear();
        return texto;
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
        try {
            return Poco::JSON::Parser().parse(texto).extract<Object::Ptr>();
        } catch (const Poco::Exception& e) {
            throw std::runtime_error("DevTools: " + e.displayText() + " in a frame of " + std::to_string(texto.size()) +
                                     " bytes (flags " + std::to_string(flags) + "): " + texto.substr(0, 200));
        }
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

// The DevTools address of the browser itself on the port, once it answers.
inline std::string caminho_devtools_navegador(Process& chromium) {
    std::string caminho;
    qeltest::wait_for(
        [&] {
            try {
                const qeltest::Resposta r = qeltest::http_get("/json/version", kPortaDevtools);
                Poco::JSON::Object::Ptr versao = Poco::JSON::Parser().parse(r.body).extract<Poco::JSON::Object::Ptr>();
                const std::string ws = versao->getValue<std::string>("webSocketDebuggerUrl");
                caminho = ws.substr(ws.find("/devtools/"));
                return true;
            } catch (const std::exception&) {
            }
            // A browser that has ended will not answer: no use waiting.
            return !chromium.running();
        },
        30s);
    return caminho;
}

// A new page of the browser, which starts as a fresh profile would: no
// cookies, no stored data of the server's origin, and no cache while it
// lives (each page loads every file it names from the server). The
// browser runs as a single process, which allows only its default context,
// so the page clears that context instead of having one of its own. The
// answers to login challenges are not cleared: a program whose cases log
// in differently keeps a browser per case.
class Aba {
    using Object = Poco::JSON::Object;
public:
    explicit Aba(Devtools& navegador) : navegador_(navegador) {
        Object::Ptr alvo = new Object;
        alvo->set("url", "about:blank");
        alvo_ = navegador_.comando("Target.createTarget", alvo)->getValue<std::string>("targetId");
        dt_ = std::make_unique<Devtools>("/devtools/page/" + alvo_);
        dt_->comando("Page.enable");
        dt_->comando("Runtime.enable");
        dt_->comando("Log.enable");
        dt_->comando("Network.enable");
        Object::Ptr sem_cache = new Object;
        sem_cache->set("cacheDisabled", true);
        dt_->comando("Network.setCacheDisabled", sem_cache);
        dt_->comando("Network.clearBrowserCookies");
        dt_->comando("Network.clearBrowserCache");
        Object::Ptr origem = new Object;
        origem->set("origin", "http://127.0.0.1:2001");
        origem->set("storageTypes", "all");
        dt_->comando("Storage.clearDataForOrigin", origem);
    }

    ~Aba() {
        dt_.reset();
        try {
            Object::Ptr p = new Object;
            p->set("targetId", alvo_);
            navegador_.comando("Target.closeTarget", p);
        } catch (const std::exception&) {
        }
    }

    Aba(const Aba&) = delete;
    Aba& operator=(const Aba&) = delete;

    Devtools& dt() { return *dt_; }

    // Polls the JavaScript expression until it is true or `prazo` runs out.
    bool esperar_que(const std::string& expressao, std::chrono::seconds prazo = 30s) {
        const auto fim = std::chrono::steady_clock::now() + prazo;
        while (dt_->avaliar(expressao) != "true") {
            if (std::chrono::steady_clock::now() > fim) return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    // The document as its scripts have left it.
    std::string dom() { return dt_->avaliar("document.documentElement.outerHTML"); }

private:
    Devtools& navegador_;
    std::string alvo_;
    std::unique_ptr<Devtools> dt_;
};

// A browser of its own (fresh profile), driven through its DevTools
// connection. Its start costs seconds of CPU, so a test program may keep one
// for all its cases and give each case a tab of its own (`aba`).
//
// In single-process mode Chromium now and then dies while it starts on a
// loaded machine (a segmentation fault before its DevTools port opens). Such
// a start is made again with a fresh profile, three starts in all, and the
// failed ones are written to standard error. A browser that does not answer
// within 30 s, or fails once it has answered, fails the test.
class Navegador {
public:
    Navegador() {
        std::string falhas;
        for (int inicio = 1; inicio <= 3 && !navegador_; ++inicio) {
            const std::string perfil = perfil_.file("inicio-" + std::to_string(inicio));
            // Its temporary files and runtime directory (the sound
            // library's included) in the profile too, so they go with it:
            // otherwise every start leaves a directory behind in /tmp.
            std::filesystem::create_directories(perfil + "/tmp");
            std::filesystem::create_directories(perfil + "/run");
            std::filesystem::permissions(perfil + "/run", std::filesystem::perms::owner_all);
            chromium_.reset();
            chromium_ = std::make_unique<Process>(argumentos(perfil),
                                                  std::map<std::string, std::string>{
                                                      {"HOME", perfil},
                                                      {"XDG_CONFIG_HOME", perfil + "/config"},
                                                      {"XDG_CACHE_HOME", perfil + "/cache"},
                                                      {"XDG_RUNTIME_DIR", perfil + "/run"},
                                                      {"TMPDIR", perfil + "/tmp"}});
            const std::string ws = caminho_devtools_navegador(*chromium_);
            if (!ws.empty()) {
                navegador_ = std::make_unique<Devtools>(ws);
            } else if (chromium_->running()) {
                throw std::runtime_error(falhas + "chromium: no DevTools endpoint within 30 s\n" + chromium_->err());
            } else {
                falhas += "chromium: start " + std::to_string(inicio) + " ended before its DevTools endpoint\n" +
                          chromium_->err();
            }
        }
        if (!navegador_) throw std::runtime_error(falhas);
        if (!falhas.empty()) std::cerr << falhas << "chromium: started again, start accepted\n";
    }

    // Closes the browser through the protocol, so none of its processes
    // outlives the test; the kill of the process object is the fallback.
    ~Navegador() {
        try {
            navegador_->comando("Browser.close");
        } catch (const std::exception&) {
        }
        chromium_->wait(10s);
    }

    Navegador(const Navegador&) = delete;
    Navegador& operator=(const Navegador&) = delete;

    // A new tab in a new browser context.
    std::unique_ptr<Aba> aba() { return std::make_unique<Aba>(*navegador_); }

    std::string err() const { return chromium_->err(); }

private:
    static std::vector<std::string> argumentos(const std::string& perfil) {
        return {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                // Fewer processes and no background services: several
                // browsers run beside the rest of the suite on two cores.
                "--no-zygote", "--single-process", "--in-process-gpu", "--renderer-process-limit=1", "--disable-extensions",
                "--disable-breakpad", "--disable-default-apps", "--mute-audio", "--disable-domain-reliability",
                "--disable-client-side-phishing-detection", "--password-store=basic", "--metrics-recording-only",
                "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
                "CertificateTransparencyComponentUpdater,site-per-process",
                "--user-data-dir=" + perfil + "/profile", "--window-size=1280,1100",
                "--remote-debugging-port=" + std::to_string(kPortaDevtools), "--remote-allow-origins=*",
                "about:blank"};
    }

    TempDir perfil_;
    std::unique_ptr<Process> chromium_;
    std::unique_ptr<Devtools> navegador_;
};

} // namespace qeltest
