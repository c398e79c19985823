// The home, status, state, device and reading pages, the layout around them,
// the optional login and the linked third-party assets, served by the real
// server over HTTP, with the UPS simulator as the device where one is needed.
// Pages are ISO-8859-1, so expected texts carry accented letters as single
// bytes ("Tens\xe3o").
#include <gtest/gtest.h>


#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qel/db/senha.hpp"
#include "support/http_get.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "support/update_host.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

using qeltest::Resposta;
using qeltest::basic;

// Builds a request with only a path, and adds an Authorization header only when one is given, so
// an empty value is the "no credentials" case of the login tests. `wait_http` treats any exception
// from here as "not up yet".
Resposta get(const std::string& uri, const std::string& authorization = "") {
    qeltest::Pedido p;
    p.path = uri;
    if (!authorization.empty()) p.cabecalhos.emplace_back("Authorization", authorization);
    return qeltest::http_pedir(p);
}

// Counts matches that do not overlap, because each search resumes past the end of the last match:
// "aa" occurs twice in "aaaa", not three times.
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// The style attribute of the element with that id ("?" when absent).
std::string style_of(const std::string& body, const std::string& id) {
    // The first element carrying that id is the one used; its style counts only if `style="` comes
    // before the first '>' after the id. If it comes later, it belongs to another tag and the
    // result is "?".
    const auto at = body.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "?";
    const auto tag_end = body.find('>', at);
    const auto style = body.find("style=\"", at);
    if (style == std::string::npos || style > tag_end) return "?";
    // 7 is the length of `style="`, so `start` is the first character of the value.
    const auto start = style + 7;
    // An empty attribute, `style=""`, gives "" here, and the update tests read that as the shown
    // area; "?" means there was no attribute at all.
    return body.substr(start, body.find('"', start) - start);
}

// The exact markup of a message page, heading then bold div, which the no-device cases look for as
// one block inside the body.
std::string message_page(const std::string& title, const std::string& message) {
    return "<h1>" + title + "</h1>\n<div style=\"font-weight: bold;\">\n" + message + "\n</div>";
}

// Single ISO-8859-1 bytes for the accented letters, as the pages send them.
const std::string no_device = "Equipamento est\xe1 desconectado !";
const std::string no_record = "Registro n\xe3o encontrado.";

// The rig with "web" in the server's working directory, as the daemon has it
// in its installation directory.
class PageRig : public qeltest::UpsRig {
public:
    // Each rig links the source tree's web directory into its own working directory.
    // `create_directory_symlink` throws if "web" already exists there.
    PageRig() { std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", dir() + "/web"); }

    // Waits until the web server answers at all.
    bool wait_http() {
        // Polls for up to 20 s. Any HTTP status counts as up, and only an exception means not yet.
        // The stylesheet is asked for because static files need no login, so this also works with
        // autentic.req = Y.
        return qeltest::wait_for(
            [] {
                try {
                    get("/public/stylesheet/qel.css");
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            20s);
    }
};

// ---------------------------------------------------------------------------
// Without a UPS

class NoDevicePages : public ::testing::Test {
protected:
    // One server, with no simulator, is shared by every test of this suite, so these tests must
    // not change its database or settings.
    static void SetUpTestSuite() {
        rig = new PageRig;
        rig->start_server();
        ASSERT_TRUE(rig->wait_http()) << rig->server_err();
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    static PageRig* rig;
};
// The suite's shared rig, null outside SetUpTestSuite/TearDownTestSuite.
PageRig* NoDevicePages::rig = nullptr;

// Each case is checked either on the whole body or on a part of it. The 404 for "/public/nada.js"
// has to be an empty body, unlike the site's own 404 page for other paths.
TEST_F(NoDevicePages, AnswerWithTheirMessageOrStatus) {
    struct Case {
        const char* uri;
        int status;
        std::string body;  // the whole body when `whole`, else a part of it
        bool whole;
    } cases[] = {
        {"/status", 200, message_page("Status atual", no_device), false},
        {"/status?intervalo=30", 200, message_page("Status atual", no_device), false},
        {"/equipamento", 200, message_page("Equipamento atual", no_device), false},
        // The report is plain text sent in one go: no device, no 200, but
        // a page that says why.
        {"/estado", 503, "<div class=\"erro\" id=\"erro_pedido\">\nEquipamento est\xe1 desconectado !", false},
        {"/evento?id=424242", 404, message_page("Evento de dados", no_record), false},
        {"/evento", 404, message_page("Evento de dados", no_record), false},
        {"/evento?id=abc", 400, "par\xe2metro &quot;id&quot;", false},
        // Only the bare "/" is the home page; every unknown path is a 404
        // page of the site.
        {"/", 200, "<h1>QEL UPS Server</h1>", false},
        {"/?x=1", 404, "<h1>P\xe1gina n\xe3o encontrada</h1>", false},
        {"/nada", 404, "<h1>P\xe1gina n\xe3o encontrada</h1>", false},
        {"/public/nada.js", 404, "", true},
    };
    // Every case runs against the same server, so any failure of the server left on its standard
    // error builds up across all of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const Resposta r = get(c.uri);
        EXPECT_EQ(r.status, c.status);
        if (c.whole) {
            EXPECT_EQ(r.body, c.body);
        } else {
            EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
        }
    }
    // Checked after every request has run: a missing device, a missing record or a bad parameter
    // must each become a page or status, not a failure logged by the request handler.
    EXPECT_EQ(rig->server_err().find("Server::RequestHandler::handleRequest()"), std::string::npos)
        << "none of these is a failure of the server\n"
        << rig->server_err();
}

// The site's icon, at the root where browsers ask for it, and linked from
// every page.
TEST_F(NoDevicePages, FaviconIsServed) {
    // Served at the root with its own content type, not under /public.
    const Resposta r = get("/favicon.ico");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "image/x-icon");
    // More than 6 bytes, so the 4-byte substring below is in range and the header reaches past its
    // first fields.
    ASSERT_GT(r.body.size(), 6u);
    // An ICO file starts with a reserved zero word, then type 1 as a little-endian word.
    EXPECT_EQ(r.body.substr(0, 4), std::string("\0\0\1\0", 4)) << "an ICO header";
    EXPECT_NE(get("/").body.find("<link rel=\"icon\" href=\"/favicon.ico\""), std::string::npos);
}

// Without a UPS every page's banner is the alarm of a lost link.
TEST_F(NoDevicePages, BannerSaysTheLinkIsDownOnEveryPage) {
    // The same banner, class "faixa alarme", must appear on pages of different kinds, so it comes
    // from the layout and not from one page.
    for (const char* uri : {"/", "/status", "/log", "/equipamento", "/graficos"}) {
        const Resposta r = get(uri);
        EXPECT_NE(r.body.find("<div id=\"faixa_estado\" class=\"faixa alarme\""), std::string::npos) << uri;
        EXPECT_NE(r.body.find("Sem comunica\xe7\xe3o com o nobreak"), std::string::npos) << uri;
        EXPECT_NE(r.body.find("Nenhuma leitura recebida"), std::string::npos) << uri;
    }
}

// The home page stands for the layout: charset, style sheet, jQuery, menu and filled macros.
TEST_F(NoDevicePages, LayoutFramesEveryPageWithTheMenuAndStyleSheet) {
    const Resposta r = get("/");
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_NE(r.body.find("<meta charset=\"ISO-8859-1\">"), std::string::npos);
    EXPECT_NE(r.body.find("<link rel=\"stylesheet\" href=\"/public/stylesheet/qel.css\""), std::string::npos);
    EXPECT_NE(r.body.find("<script src=\"/public/javascript/jquery.js\" language=\"javascript\" "
                          "type=\"text/javascript\"></script>\n"),
              std::string::npos);
    // The eight menu entries the layout must carry.
    for (const char* path : {"/", "/status", "/equipamento", "/dados", "/eventos", "/log", "/graficos",
                             "/graficos_gauge"})
        EXPECT_NE(r.body.find(std::string("<a href=\"") + path + "\""), std::string::npos) << path;
    // Every link of the page leads somewhere: no menu entry for a page that
    // does not exist.
    const std::regex link("<a [^>]*href=\"(/[^\"]*)\"");
    int links = 0;
    // Each link whose href starts with "/" is fetched and must answer 200. `links` is counted in
    // the loop's increment, so a regex that matched nothing would fail the count below rather than
    // pass quietly.
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), link), end; it != end; ++it, ++links)
        EXPECT_EQ(get((*it)[1].str()).status, 200) << (*it)[1].str();
    // At least the eight menu entries checked above were found.
    EXPECT_GE(links, 8);
    // No macro is left unfilled.
    EXPECT_FALSE(std::regex_search(r.body, std::regex("\\$[A-Z_0-9]+\\$"))) << r.body;
    // Home page before any check: only the "no information" area shows.
    EXPECT_EQ(style_of(r.body, "update_unavailable"), "");
    EXPECT_EQ(style_of(r.body, "update_ok"), "display: none;");
    EXPECT_EQ(style_of(r.body, "update_form"), "display: none;");
}

TEST_F(NoDevicePages, ThirdPartyAssetsAreLinkedUnderThePagesNames) {
    struct Case {
        const char* path;
        const char* content_type;
    } cases[] = {
        {"/public/javascript/jquery.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/jquery.ui.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/jquery.ui.i18n.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/jquery.flot.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/excanvas.compiled.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/jquery.timers.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/status.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/dojo/dojo/dojo.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/dojo/dojox/gauges/AnalogGauge.js", "text/javascript; charset=utf-8"},
        {"/public/javascript/dojo/dijit/_Widget.js", "text/javascript; charset=utf-8"},
        {"/public/stylesheet/qel.css", "text/css; charset=utf-8"},
        {"/public/stylesheet/ui-lightness/jquery-ui.css", "text/css; charset=utf-8"},
        {"/public/stylesheet/ui-lightness/images/ui-icons_444444_256x240.png", "image/png"},
        {"/public/stylesheet/dojo/_Gauge.css", "text/css; charset=utf-8"},
        {"/public/stylesheet/dojo/tundra.css", "text/css; charset=utf-8"},
        // What tundra.css imports by relative address.
        {"/public/stylesheet/dojo/Common.css", "text/css; charset=utf-8"},
        {"/public/stylesheet/dojo/form/Button.css", "text/css; charset=utf-8"},
        {"/public/stylesheet/dijit.css", "text/css; charset=utf-8"},
        {"/public/icons/commonIcons.css", "text/css; charset=utf-8"},
    };
    // Each asset needs the exact content type, charset included, and more than 100 bytes, so a
    // missing or empty file fails even if it answers 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Resposta r = get(c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.content_type);
        EXPECT_GT(r.body.size(), 100u);
    }
    // The i18n file must hold the Brazilian Portuguese locale that the pages use.
    EXPECT_NE(get("/public/javascript/jquery.ui.i18n.js").body.find("regional[ \"pt-BR\" ]"), std::string::npos);
}

// ---------------------------------------------------------------------------
// With the simulator's default UPS (220 V, 2 sealed batteries of 13.6 V)

class DevicePages : public ::testing::Test {
protected:
    // Waits first for HTTP, then for the simulator's UPS to be identified, so every test of the
    // suite sees readings.
    static void SetUpTestSuite() {
        rig = new PageRig;
        rig->start_simulator();
        rig->start_server();
        ASSERT_TRUE(rig->wait_http()) << rig->server_err();
        ASSERT_TRUE(rig->wait_device()) << rig->server_err();
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    static PageRig* rig;
};
PageRig* DevicePages::rig = nullptr;

// `selected` null means no option may be marked. An empty query selects 10, and 7 is not among the
// options, so nothing is selected.
TEST_F(DevicePages, StatusMarksTheIntervalAsked) {
    struct Case {
        const char* query;
        const char* selected;  // value of the one selected option, or null
    } cases[] = {
        {"?intervalo=30", "30"},
        {"", "10"},
        {"?intervalo=2", "2"},
        {"?intervalo=60", "60"},
        {"?intervalo=7", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Resposta r = get(std::string("/status") + c.query);
        ASSERT_EQ(r.status, 200);
        // The 60-second option line is always there; `selected="selected"` is expected on it only
        // when the case asks for 60.
        EXPECT_NE(r.body.find("<option value=\"60\"" + std::string(c.selected && std::string(c.selected) == "60"
                                                                        ? " selected=\"selected\""
                                                                        : "") +
                              ">1 minuto</option>\n"),
                  std::string::npos);
        // Exactly one marked option, or none for an interval that is not offered.
        EXPECT_EQ(occurrences(r.body, " selected=\"selected\""), c.selected ? 1 : 0);
        if (c.selected) {
            EXPECT_NE(r.body.find(std::string("<option value=\"") + c.selected + "\" selected=\"selected\">"),
                      std::string::npos)
                << r.body;
        }
    }
    // The options before and after the marked one keep their order and labels.
    const Resposta r = get("/status?intervalo=30");
    EXPECT_NE(r.body.find("<option value=\"5\">5 segundos</option>\n"
                          "<option value=\"10\">10 segundos</option>\n"
                          "<option value=\"30\" selected=\"selected\">30 segundos</option>\n"),
              std::string::npos);
    // A non-numeric interval is a 400 whose page names the parameter.
    const Resposta trinta = get("/status?intervalo=trinta");
    EXPECT_EQ(trinta.status, 400);
    EXPECT_NE(trinta.body.find("par\xe2metro &quot;intervalo&quot;"), std::string::npos) << trinta.body;
}

// Each string is a run of rows that must stand together and in that order.
TEST_F(DevicePages, StatusShowsTheAccumulatedReading) {
    const Resposta r = get("/status");
    ASSERT_EQ(r.status, 200);
    for (const std::string& row : {
             std::string("<tr><td class=\"field_label\"><strong>Estado:</strong></td>"
                         "<td class=\"field_estado\">OK</td></tr>\n"
                         "<tr><td><strong>Tens\xe3o de entrada:</strong></td><td>220.0 V</td></tr>\n"),
             std::string("<tr><td><strong>Tens\xe3o de sa\xed" "da:</strong></td><td>220.0 V</td></tr>\n"
                         "<tr><td><strong>Carga do nobreak:</strong></td><td>30.0 %</td></tr>\n"),
             // 13.6 V per battery, two batteries.
             std::string("<tr><td><strong>Tens\xe3o da bateria:</strong></td><td>27.2 V</td></tr>\n"),
             std::string("<tr><td><strong>Corrente do carregador:</strong></td><td>1500 mA</td></tr>\n"),
         })
        EXPECT_NE(r.body.find(row), std::string::npos) << row << "\n" << r.body;
    // The refresh scripts, in their order.
    EXPECT_NE(r.body.find("<script src=\"/public/javascript/jquery.js\" language=\"javascript\" "
                          "type=\"text/javascript\"></script>\n"
                          "<script src=\"/public/javascript/jquery.timers.js\" language=\"javascript\" "
                          "type=\"text/javascript\"></script>\n"
                          "<script src=\"/public/javascript/status.js\" language=\"javascript\" "
                          "type=\"text/javascript\"></script>\n"),
              std::string::npos);
    // The block the refresh script works on.
    EXPECT_NE(r.body.find("id=\"blocos_status\""), std::string::npos);
    // One byte per accented letter.
    EXPECT_NE(r.body.find("Tens\xe3o"), std::string::npos);
    // 0xC3 is the lead byte of UTF-8 for letters such as "ã", so its absence shows that nothing on
    // the page was sent as UTF-8.
    EXPECT_EQ(r.body.find("Tens\xc3\xa3o"), std::string::npos);
    EXPECT_EQ(r.body.find('\xc3'), std::string::npos);
}

// The state report is plain text in ISO-8859-1, not a page in the layout.
TEST_F(DevicePages, EstadoIsTheStateReportAsText) {
    const Resposta r = get("/estado");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/plain; charset=ISO-8859-1");
    // `rfind` at position 0 checks that the body starts with the heading.
    EXPECT_EQ(r.body.rfind("Identificacao do equipamento:\n", 0), 0u) << r.body;
    // Labels right-aligned to 30 columns after two spaces.
    EXPECT_NE(r.body.find("\n        Quantidade de baterias: 2\n"), std::string::npos) << r.body;
    // "Porta" is 5 characters after 25 spaces, and "Quantidade de baterias" is 22 after 8; both
    // give 30 columns.
    EXPECT_NE(r.body.find("\n                         Porta: " + rig->link() + "\n"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("\n                         Carga: 30.0%\n"), std::string::npos) << r.body;
    // No HTML anywhere in the report.
    EXPECT_EQ(r.body.find("<html"), std::string::npos);
}

TEST_F(DevicePages, EventoShowsAStoredReading) {
    // The oldest stored reading, type 0, must exist once the device is up.
    const int id = rig->count("SELECT MIN(id) FROM evento WHERE tipo = 0");
    ASSERT_GT(id, 0);
    const Resposta r = get("/evento?id=" + std::to_string(id));
    // The battery row gives 27.2 V, as on the status page: 2 × 13.6 V.
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<h1>Evento de dados</h1>"), std::string::npos);
    EXPECT_NE(r.body.find("<tr><td><strong>Tens\xe3o da bateria:</strong></td><td>27.2 V</td></tr>\n"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<tr><td><strong>Tens\xe3o de entrada:</strong></td><td>220.0 V</td></tr>\n"),
              std::string::npos);
    // An event row has no flags: no state rows, still every value row.
    const int evento = rig->count("SELECT MIN(id) FROM evento WHERE tipo = 2");
    const Resposta e = get("/evento?id=" + std::to_string(evento));
    EXPECT_EQ(e.body.find("<strong>Estado:</strong>"), std::string::npos);
    EXPECT_NE(e.body.find("<tr><td><strong>Carga do nobreak:</strong></td><td>0.0 %</td></tr>\n"),
              std::string::npos)
        << e.body;
}

// ---------------------------------------------------------------------------
// The device page for each input range

struct EquipamentoCase {
    const char* name;
    // Options passed to the simulator for this case.
    std::vector<std::string> simulator;
    std::vector<std::string> rows;     // present, in the order given
    std::vector<std::string> absent;
    // The status page's battery row, a further check on the battery count.
    const char* bateria;               // the status page's battery voltage row
};

// Lets gtest print a failing case by its name, not by its bytes.
void PrintTo(const EquipamentoCase& c, std::ostream* os) { *os << c.name; }

class EquipamentoPage : public ::testing::TestWithParam<EquipamentoCase> {};

// Each case starts its own simulator and server, because the range is set when the simulator
// starts.
TEST_P(EquipamentoPage, ShowsTheLimitsOfItsRange) {
    const EquipamentoCase& c = GetParam();
    PageRig rig;
    rig.start_simulator(c.simulator);
    rig.start_server();
    ASSERT_TRUE(rig.wait_http()) << rig.server_err();
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();

    const Resposta r = get("/equipamento");
    ASSERT_EQ(r.status, 200);
    // Each row is searched from where the previous one was found, so rows out of order fail.
    // `from` is set to the match, not past it.
    std::size_t from = 0;
    for (const auto& row : c.rows) {
        const auto at = r.body.find(row, from);
        EXPECT_NE(at, std::string::npos) << row << "\n" << r.body;
        if (at != std::string::npos) from = at;
    }
    for (const auto& text : c.absent) EXPECT_EQ(r.body.find(text), std::string::npos) << text;
    // The battery voltage on the status page follows the count: 3 × 13.6 = 40.8 V and 2 × 13.6 =
    // 27.2 V. The nominal voltages are 3 × 12 = 36.0 V and 2 × 12 = 24.0 V.
    EXPECT_NE(get("/status").body.find(c.bateria), std::string::npos);
}

// Each instance is named after its case ("v120", "v220"). The v120 case turns off charger current
// measurement, so that row must be missing.
INSTANTIATE_TEST_SUITE_P(
    Faixas, EquipamentoPage,
    ::testing::Values(
        EquipamentoCase{
            "v120",
            {"--tensao-entrada-nominal", "120", "--subtensao-120v", "100", "--sobretensao-120v", "135",
             "--baterias", "3", "--tipo-bateria", "1", "--mede-corrente-carregador", "off"},
            {"<tr><td><strong>Vers\xe3o da placa: </strong></td><td>1</td></tr>\n",
             "<tr><td class=\"field_label\"><strong>Tipo de bateria:</strong></td><td>Estacion\xe1ria</td></tr>\n",
             "<tr><td><strong>Quantidade de baterias</strong>:</td><td>3</td></tr>\n",
             "<tr><td><strong>Tens\xe3o nominal:</strong></td><td>36.0 V</td></tr>\n",
             "<tr><td class=\"field_label\"><strong>Tens\xe3o de entrada nominal:</strong></td><td>120.0 V</td></tr>\n",
             "<tr><td><strong>Subtens\xe3o:</strong></td><td>100.0 V</td></tr>\n",
             "<tr><td><strong>Sobretens\xe3o:</strong></td><td>135.0 V</td></tr>\n",
             "<tr><td class=\"field_label\"><strong>Tens\xe3o de sa\xed" "da nominal:</strong></td><td>220.0 V</td></tr>\n"},
            {"Corrente do carregador", "175.0 V", "250.0 V"},
            "<tr><td><strong>Tens\xe3o da bateria:</strong></td><td>40.8 V</td></tr>\n"},
        EquipamentoCase{
            "v220",
            {"--subtensao-220v", "180", "--sobretensao-220v", "245", "--baterias", "2"},
            {"<tr><td class=\"field_label\"><strong>Tipo de bateria:</strong></td><td>Selada</td></tr>\n",
             "<tr><td><strong>Quantidade de baterias</strong>:</td><td>2</td></tr>\n",
             "<tr><td><strong>Tens\xe3o nominal:</strong></td><td>24.0 V</td></tr>\n",
             "<tr><td><strong>Corrente do carregador:</strong></td><td>1500 mA</td></tr>\n",
             "<tr><td class=\"field_label\"><strong>Tens\xe3o de entrada nominal:</strong></td><td>220.0 V</td></tr>\n",
             "<tr><td><strong>Subtens\xe3o:</strong></td><td>180.0 V</td></tr>\n",
             "<tr><td><strong>Sobretens\xe3o:</strong></td><td>245.0 V</td></tr>\n"},
            {"95.0 V", "140.0 V"},
            "<tr><td><strong>Tens\xe3o da bateria:</strong></td><td>27.2 V</td></tr>\n"}),
    [](const ::testing::TestParamInfo<EquipamentoCase>& info) { return std::string(info.param.name); });

// The server starts without a UPS so that the model's name can be changed before the device is
// identified.
TEST(EquipamentoPageEscaping, ModelNameFromTheDatabaseIsText) {
    PageRig rig;
    rig.start_server();
    ASSERT_TRUE(rig.wait_http()) << rig.server_err();
    // Before the UPS is identified, so the device is built with this name.
    rig.sql("UPDATE modelo SET descricao = '<script>alert(\"x\")</script> $SAIDA$ & co' WHERE codigo = 1");
    rig.start_simulator();
    ASSERT_TRUE(rig.wait_device()) << rig.server_err();

    const Resposta r = get("/equipamento");
    ASSERT_EQ(r.status, 200);
    // "$" comes out as "&#36;", so the injected "$SAIDA$" is not expanded as a template macro.
    EXPECT_NE(r.body.find("<td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &#36;SAIDA&#36; &amp; co</a></td>"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    // The output block is where it belongs, once.
    EXPECT_EQ(occurrences(r.body, "<strong>Tens\xe3o de sa\xed" "da nominal:</strong>"), 1);
}

// ---------------------------------------------------------------------------
// Login

TEST(PagesLogin, WithAutenticReqOnlyStoredAccountsGetIn) {
    // Its own server, because the login setting is read at start.
    PageRig rig;
    // Five wrong logins follow, which the default limits would answer with
    // a lockout (tested with the change guard); room for them here.
    rig.start_server("[autentic]\nreq = Y\n[login]\nfalhas = 10\n");
    ASSERT_TRUE(rig.wait_http()) << rig.server_err();
    // A stored account with a colon in its name and the password "x", stored as a hash.
    rig.sql("INSERT INTO usuario (usuario, senha) VALUES ('op:er', '" + QEL::DB::Senha::gerar_hash("x") + "')");

    const std::string challenge = "Basic realm=\"QEL UPS Server\"";
    struct Case {
        const char* name;
        std::string uri;
        std::string authorization;
        int status;
    } cases[] = {
        {"no credentials", "/", "", 401},
        {"admin", "/", basic("admin:tulpo"), 200},
        {"admin on another page", "/status", basic("admin:tulpo"), 200},
        {"wrong password", "/", basic("admin:errada"), 401},
        {"unknown user", "/", basic("ninguem:tulpo"), 401},
        // Split at the first ":": user "op", password "er:x".
        {"user name with a colon", "/", basic("op:er:x"), 401},
        {"no colon", "/", basic("admintulpo"), 401},
        {"not Base64", "/", "Basic !!!!", 401},
        {"static files need none", "/public/stylesheet/qel.css", "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Resposta r = get(c.uri, c.authorization);
        EXPECT_EQ(r.status, c.status);
        // Every refusal carries the same challenge and the same short body.
        if (c.status == 401) {
            EXPECT_EQ(r.authenticate, challenge);
            EXPECT_EQ(r.body, "<h3>401 Unauthorized</h3>\n");
        }
    }
    // Admin gets the real home page, not just a 200.
    EXPECT_NE(get("/", basic("admin:tulpo")).body.find("<h1>QEL UPS Server</h1>"), std::string::npos);
}

// With req = N, credentials are ignored, even wrong ones.
TEST(PagesLogin, WithoutAutenticReqNoCredentialsAreAsked) {
    PageRig rig;
    rig.start_server("[autentic]\nreq = N\n");
    ASSERT_TRUE(rig.wait_http()) << rig.server_err();
    const Resposta r = get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.authenticate, "");
    // A wrong password still gets 200.
    EXPECT_EQ(get("/", basic("admin:errada")).status, 200);
}

// ---------------------------------------------------------------------------
// Home page after the first update check (10 s after start) against a local
// update host

struct UpdateCase {
    const char* name;
    int status;
    std::string body;
    // Waited for on standard error before the page is read.
    const char* outcome;  // the checker's line on the server's standard error
    const char* visible;  // the one area shown
    // Compared inside `<div class="notas">…</div>` exactly.
    std::string notes;    // the notes area's text as the page carries it
};

// Names a failing case in gtest's output.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class HomePageUpdate : public ::testing::TestWithParam<UpdateCase> {};

// The host answers every request with the case's fixed status and body.
TEST_P(HomePageUpdate, ShowsTheAreaOfTheLastCheck) {
    const UpdateCase& c = GetParam();
    qeltest::UpdateHost host;
    host.answer(c.status, c.body);
    PageRig rig;
    // The first check comes at once instead of after the server's 10 s.
    rig.start_server("[update]\nservidor = 127.0.0.1\nporta = " + std::to_string(host.port()) + "\n",
                     {{"QELUPS_UPDATE_FIRST_DELAY_MS", "200"}});
    ASSERT_TRUE(rig.wait_http()) << rig.server_err();
    // Up to 40 s for the checker to log its outcome; the page is read only after that.
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.server_err().find(c.outcome) != std::string::npos; }, 40s))
        << rig.server_err();
    // By then exactly one request has been made, to that one path.
    EXPECT_EQ(host.targets(), std::vector<std::string>{"/downloads/webupdate/qelups_check_win_dbg.txt"});

    const Resposta r = get("/");
    ASSERT_EQ(r.status, 200);
    // Only the case's area has an empty style; the other two are hidden.
    for (const char* area : {"update_unavailable", "update_ok", "update_form"})
        EXPECT_EQ(style_of(r.body, area), std::string(area) == c.visible ? "" : "display: none;") << area;
    EXPECT_NE(r.body.find("<div class=\"notas\">" + c.notes + "</div>"), std::string::npos) << r.body;
    // Even the notes of a newer version stay text.
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
}

// On a 404 the body is not used, even though it names a newer version, so the notes stay empty. 31
// is the running version, as the "newer" line logs. In the newer case the notes keep a leading
// newline and escape "<", "$" and "&".
INSTANTIATE_TEST_SUITE_P(
    Estados, HomePageUpdate,
    ::testing::Values(
        UpdateCase{"not_found", 404, "QELVER 32\nnotas", "UpdateChecker::do_check() error: 404",
                   "update_unavailable", ""},
        UpdateCase{"current", 200, "QELVER 31\n", "Software atualizado", "update_ok", ""},
        UpdateCase{"newer", 200, "QELVER 32\n<script>alert(1)</script> $UPDATE_OK$ & mais",
                   "Atualizacao necessaria (atual=31, nova=32)", "update_form",
                   "\n&lt;script&gt;alert(1)&lt;/script&gt; &#36;UPDATE_OK&#36; &amp; mais"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

} // namespace
