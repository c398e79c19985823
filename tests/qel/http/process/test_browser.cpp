// The pages in a real browser: headless Chromium, driven through its
// DevTools protocol, loads them from the real server (fed by the UPS
// simulator), runs their scripts against the live feeds, and the test reads
// back the page as the scripts left it. The chart and dial scripts record
// what they drew in data-* attributes of their container, and any uncaught
// error in data-erro-script; every script error, console error or warning
// and failed load counts as a fault. A screenshot of each page is kept in
// the build tree (test-artifacts/) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "chart_support.hpp"
#include "navegador.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::WebRig;

struct Pagina {
    std::string dom;   // as the scripts left it
    std::string erros; // script errors, console errors and failed loads
};

// True once the charts' or dials' script has drawn `n` times, the last one
// with at least `pontos` points (or once it failed).
std::string desenhou(int n, int pontos = 0) {
    return "(function(){var g=document.getElementById('graficos');"
           "return document.documentElement.hasAttribute('data-erro-script')||"
           "(!!g&&Number(g.getAttribute('data-atualizacoes')||0)>=" +
           std::to_string(n) + "&&Number(g.getAttribute('data-pontos')||0)>=" + std::to_string(pontos) + ");})()";
}

// The opening tag of the scripts' container, id="graficos".
std::string container(const std::string& dom) {
    static const std::regex tag(R"(<div id="graficos"[^>]*>)");
    std::smatch m;
    return std::regex_search(dom, m, tag) ? m.str() : std::string();
}

// The integer value of data-<nome> in `tag`, or -1 when absent.
int atributo(const std::string& tag, const std::string& nome) {
    const std::regex re("data-" + nome + "=\"(\\d+)\"");
    std::smatch m;
    return std::regex_search(tag, m, re) ? std::stoi(m[1]) : -1;
}

// Each case has a server of its own and a new page with the browser's
// cookies, stored data and cache cleared; the browser is started once for
// the program (seconds of CPU each time).
class Browser : public ::testing::Test {
protected:
    static void TearDownTestSuite() { navegador_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(qeltest::kChromium)) << "install Debian's chromium-headless-shell (scripts/bootstrap.sh test)";
        ASSERT_TRUE(std::filesystem::exists(QELUPS_SOURCE_DIR "/web/public/javascript/jquery.js"))
            << "the web assets are not linked: run scripts/link-web-assets.sh";
        ASSERT_TRUE(rig_.start_with_device()) << rig_.server_err();
        if (!navegador_) navegador_ = std::make_unique<qeltest::Navegador>();
        aba_ = navegador_->aba();
    }

    // The tab goes before the server does.
    void TearDown() override { aba_.reset(); }

    // Loads `path`, waits (30 s at most) until the expression `pronta` holds,
    // and saves a screenshot as test-artifacts/<nome>.png.
    Pagina carregar(const std::string& path, const std::string& nome,
                    const std::string& pronta = "document.readyState === 'complete'") {
        qeltest::Devtools& dt = aba_->dt();
        dt.navegar("http://127.0.0.1:2001" + path);
        EXPECT_TRUE(aba_->esperar_que(pronta)) << path << ": never ready (" << pronta << ")";
        dt.screenshot(nome);
        Pagina p;
        p.dom = aba_->dom();
        p.erros = dt.erros_novos();
        return p;
    }

    static std::unique_ptr<qeltest::Navegador> navegador_;
    WebRig rig_;
    std::unique_ptr<qeltest::Aba> aba_;
};

std::unique_ptr<qeltest::Navegador> Browser::navegador_;

TEST_F(Browser, ChartsDrawTheSeriesFromTheFeed) {
    // Redrawn by its timer until three seconds of readings, in each of the
    // five charts, are on the page.
    const Pagina p = carregar("/graficos", "graficos", desenhou(2, 5 * 3));
    EXPECT_TRUE(p.erros.empty()) << p.erros;
    EXPECT_EQ(p.dom.find("data-erro-script"), std::string::npos) << p.dom;
    const std::string tag = container(p.dom);
    ASSERT_FALSE(tag.empty()) << p.dom;
    EXPECT_EQ(tag.find("data-erro-feed"), std::string::npos) << tag;
    EXPECT_EQ(atributo(tag, "itens"), 120) << tag;
    // At least three seconds of readings in each of the five charts.
    EXPECT_GE(atributo(tag, "pontos"), 5 * 3) << tag;
    // Redrawn by the timer, not only once at load.
    EXPECT_GE(atributo(tag, "atualizacoes"), 2) << tag;
    // The panel of each chart was drawn by flot.
    for (const char* id : {"tensoes", "carga", "bateria", "temperatura", "corrente"})
        EXPECT_NE(p.dom.find(std::string("id=\"grafico-") + id + "\""), std::string::npos) << id;
    EXPECT_NE(p.dom.find("flot-base"), std::string::npos) << "no flot canvas";
}

TEST_F(Browser, DialsShowTheCurrentReading) {
    const Pagina p = carregar("/graficos_gauge", "graficos_gauge", desenhou(2));
    EXPECT_TRUE(p.erros.empty()) << p.erros;
    EXPECT_EQ(p.dom.find("data-erro-script"), std::string::npos) << p.dom;
    const std::string tag = container(p.dom);
    ASSERT_FALSE(tag.empty()) << p.dom;
    EXPECT_EQ(tag.find("data-erro-feed"), std::string::npos) << tag;
    // Input, output, load, battery, and the simulator's temperature and
    // charger current.
    EXPECT_EQ(atributo(tag, "mostradores"), 6) << tag;
    EXPECT_GE(atributo(tag, "atualizacoes"), 2) << tag;
    EXPECT_NE(p.dom.find("dojoxGaugeContent"), std::string::npos) << "no gauge drawn";
    // The battery dial shows the whole bank: 2 batteries of 13.6 V.
    EXPECT_NE(p.dom.find("27,2 V"), std::string::npos) << p.dom;
}

// During a mains failure the banner of every page says so, in the alarm
// colours, on the status page (whose script refreshes it) and on the home
// page; the screenshots are kept for a person to look at.
TEST_F(Browser, MainsFailureRaisesTheAlarmBannerOnStatusAndHome) {
    rig_.send("rede falha");
    ASSERT_TRUE(rig_.wait_event(6)) << rig_.server_err();
    for (const auto& [path, nome] : {std::pair<std::string, std::string>{"/status", "status_falha_rede"},
                                     {"/", "inicio_falha_rede"}}) {
        const Pagina p = carregar(path, nome);
        EXPECT_TRUE(p.erros.empty()) << p.erros;
        EXPECT_NE(p.dom.find("id=\"faixa_estado\" class=\"faixa alarme\""), std::string::npos)
            << "no alarm banner on " << path << "\n" << p.dom;
        EXPECT_NE(p.dom.find("Falha na rede: nobreak em bateria"), std::string::npos) << path;
        EXPECT_NE(p.dom.find("ltima leitura: "), std::string::npos) << path;
    }
    rig_.send("rede ok");
    ASSERT_TRUE(rig_.wait_event(5)) << rig_.server_err();
    const Pagina p = carregar("/", "inicio_normal");
    EXPECT_NE(p.dom.find("class=\"faixa normal\""), std::string::npos) << p.dom;
}

TEST_F(Browser, StatusPageRunsWithoutScriptErrors) {
    const Pagina p = carregar("/status", "status");
    EXPECT_TRUE(p.erros.empty()) << p.erros;
    EXPECT_NE(p.dom.find("<body"), std::string::npos) << p.dom;
}

} // namespace

namespace {

// The registration pages load with every image, style sheet and script they
// name (a missing one is a console error); a screenshot of each is kept.
TEST_F(Browser, RegistrationPagesLoadEverythingTheyName) {
    for (const char* pagina : {"cadastro_script", "cadastro_usuario", "cadastro_cliente", "cadastro_email"}) {
        SCOPED_TRACE(pagina);
        const Pagina p = carregar(std::string("/") + pagina, pagina);
        EXPECT_TRUE(p.erros.empty()) << p.erros;
        EXPECT_NE(p.dom.find("<h1"), std::string::npos) << p.dom;
        EXPECT_NE(p.dom.find("/public/images/BOTON"), std::string::npos) << p.dom;
    }
}

} // namespace
