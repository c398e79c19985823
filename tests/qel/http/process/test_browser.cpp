// The pages in a real browser: headless Chromium loads them from the real
// server (fed by the UPS simulator), runs their scripts against the live
// feeds, and the test reads back the page as the scripts left it. The chart
// and dial scripts record what they drew in data-* attributes of their
// container, and any uncaught error in data-erro-script; every console
// message of the server's origin (a failed script, a missing file, an
// uncaught exception) counts as a fault. A screenshot of each page is kept
// in the build tree (test-artifacts/) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "chart_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using qeltest::WebRig;

const char* const kChromium = "/usr/bin/chromium";
const std::string kArtefatos = QELUPS_BINARY_DIR "/test-artifacts";

struct Pagina {
    std::string dom;                  // as the scripts left it
    std::vector<std::string> console; // console messages of the server's origin
    std::string log;                  // the browser's whole standard error
};

// Loads `path` with a fresh profile, lets the page run for a few seconds of
// virtual time (the feed requests themselves take real time) and saves a
// screenshot as test-artifacts/<nome>.png.
Pagina carregar(const std::string& path, const std::string& nome) {
    qeltest::TempDir perfil;
    std::filesystem::create_directories(kArtefatos);
    const std::string png = kArtefatos + "/" + nome + ".png";
    std::filesystem::remove(png);
    qeltest::Process chromium(
        {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + perfil.file("profile"), "--enable-logging=stderr", "--v=0",
         "--window-size=1280,1100", "--virtual-time-budget=7000", "--screenshot=" + png, "--dump-dom",
         "http://127.0.0.1:2001" + path},
        {{"HOME", perfil.path()}, {"XDG_CONFIG_HOME", perfil.file("config")}, {"XDG_CACHE_HOME", perfil.file("cache")}});
    const auto status = chromium.wait(std::chrono::seconds(90));
    EXPECT_TRUE(status && *status == 0) << "chromium did not finish cleanly\n" << chromium.err();

    Pagina p;
    p.dom = chromium.out();
    p.log = chromium.err();
    std::istringstream linhas(p.log);
    std::string linha;
    while (std::getline(linhas, linha))
        if (linha.find(":CONSOLE") != std::string::npos && linha.find("127.0.0.1:2001") != std::string::npos)
            p.console.push_back(linha);
    EXPECT_TRUE(std::filesystem::exists(png) && std::filesystem::file_size(png) > 10000)
        << "no screenshot at " << png;
    return p;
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

std::string juntar(const std::vector<std::string>& linhas) {
    std::string out;
    for (const auto& l : linhas) out += l + "\n";
    return out;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kChromium)) << "install Debian's chromium (scripts/bootstrap.sh)";
        ASSERT_TRUE(std::filesystem::exists(QELUPS_SOURCE_DIR "/web/public/javascript/jquery.js"))
            << "the web assets are not linked: run scripts/link-web-assets.sh";
        ASSERT_TRUE(rig_.start_with_device()) << rig_.server_err();
        // Some seconds of readings, so the charts have a line to draw.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    WebRig rig_;
};

TEST_F(Browser, ChartsDrawTheSeriesFromTheFeed) {
    const Pagina p = carregar("/graficos", "graficos");
    EXPECT_TRUE(p.console.empty()) << juntar(p.console);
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
    const Pagina p = carregar("/graficos_gauge", "graficos_gauge");
    EXPECT_TRUE(p.console.empty()) << juntar(p.console);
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

TEST_F(Browser, StatusPageRunsWithoutScriptErrors) {
    const Pagina p = carregar("/status", "status");
    EXPECT_TRUE(p.console.empty()) << juntar(p.console);
    EXPECT_NE(p.dom.find("<body"), std::string::npos) << p.log;
}

} // namespace

namespace {

// The registration pages load with every image, style sheet and script they
// name (a missing one is a console error); a screenshot of each is kept.
TEST_F(Browser, RegistrationPagesLoadEverythingTheyName) {
    for (const char* pagina : {"cadastro_script", "cadastro_usuario", "cadastro_cliente", "cadastro_email"}) {
        SCOPED_TRACE(pagina);
        const Pagina p = carregar(std::string("/") + pagina, pagina);
        EXPECT_TRUE(p.console.empty()) << juntar(p.console);
        EXPECT_NE(p.dom.find("<h1"), std::string::npos) << p.log;
        EXPECT_NE(p.dom.find("/public/images/BOTON"), std::string::npos) << p.dom;
    }
}

} // namespace
