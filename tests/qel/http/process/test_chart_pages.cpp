// The chart pages and their JSON feeds on the real server, against the UPS
// simulator: the per-second series of the last two minutes, the dial
// values, ISO-8859-1 texts, decimal points under a comma locale, and the
// answers without a device.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <arpa/inet.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "chart_support.hpp"
#include "qel/db/mapper/fields.hpp"
#include "qel/db/migrator.hpp"
#include "support/locale_virgula.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using qeltest::http_get;
using qeltest::Resposta;
using qeltest::WebRig;
using boost::posix_time::ptime;
using boost::posix_time::second_clock;
using boost::posix_time::seconds;
using Torvi::DB::Adapters::SQLite::Connection;

const char* const kJsonType = "text/x-json; charset=iso-8859-1";

std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Parses the body as JSON (after reading it as Latin-1); throws when it is
// not well formed.
Poco::JSON::Object::Ptr parse(const std::string& body) {
    Poco::JSON::Parser parser;
    return parser.parse(latin1_to_utf8(body)).extract<Poco::JSON::Object::Ptr>();
}

std::string fixo(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// --- An independent reading of the series rule, from the database ---------

struct Linha {
    ptime created_at;
    double entrada, saida, carga, bateria, temperatura, corrente; // null reads 0
};

double numero(const std::any& v) {
    if (!v.has_value()) return 0;
    if (v.type() == typeid(int)) return std::any_cast<int>(v);
    return std::any_cast<double>(v);
}

std::vector<Linha> linhas_de_dados(const WebRig& rig) {
    Connection db(rig.data() + "/qelupsserver.dat");
    auto st = db.create_statement(
        "SELECT created_at, tensao_entrada, tensao_saida, carga, tensao_bateria, temperatura, corrente_carregador"
        " FROM evento WHERE tipo = 0 ORDER BY created_at, id");
    std::vector<Linha> out;
    while (st.step()) {
        const auto& c = st.columns();
        out.push_back({QEL::DB::DateTimeField::from_db_text(std::any_cast<std::string>(c[std::size_t{0}].value)).value(),
                       numero(c[std::size_t{1}].value), numero(c[std::size_t{2}].value),
                       numero(c[std::size_t{3}].value), numero(c[std::size_t{4}].value),
                       numero(c[std::size_t{5}].value), numero(c[std::size_t{6}].value)});
    }
    return out;
}

std::string texto_booleano(const std::any& v) {
    if (!v.has_value()) return "indefinido";
    return numero(v) != 0 ? "sim" : "n\xe3o";
}

// The two flag members as the device row has them.
std::string flags_do_equipamento(const WebRig& rig) {
    Connection db(rig.data() + "/qelupsserver.dat");
    auto st = db.create_statement("SELECT mede_corrente_carregador, mede_temperatura FROM equipamento");
    if (!st.step()) return "";
    return "\"mede_corrente_carregador\":\"" + texto_booleano(st.columns()[std::size_t{0}].value) +
           "\",\"mede_temperatura\":\"" + texto_booleano(st.columns()[std::size_t{1}].value) + "\",";
}

// The body the feed must give for a request answered at `fim`: each second
// shows the latest data row created at or before it, and seconds before
// the first such row are filler items.
std::string corpo_esperado(const std::vector<Linha>& linhas, const std::string& flags, ptime fim, int baterias) {
    std::string out = "{\"eventos\":[";
    for (int s = 0; s < 120; ++s) {
        const ptime segundo = fim - seconds(119 - s);
        const Linha* vigente = nullptr;
        for (const Linha& l : linhas)
            if (l.created_at <= segundo) vigente = &l;
        if (s) out += ',';
        out += "{" + flags;
        if (!vigente) {
            out += "\"tensao_entrada\":null,\"tensao_saida\":null,\"carga\":null,\"tensao_bateria\":null,"
                   "\"temperatura\":null,\"corrente_carregador\":null}";
        } else {
            out += "\"tensao_entrada\":" + fixo(vigente->entrada, 1) + ",\"tensao_saida\":" + fixo(vigente->saida, 1) +
                   ",\"carga\":" + fixo(vigente->carga, 1) + ",\"tensao_bateria\":" + fixo(vigente->bateria * baterias, 1) +
                   ",\"temperatura\":" + fixo(vigente->temperatura, 1) +
                   ",\"corrente_carregador\":" + fixo(1000 * vigente->corrente, 0) + "}";
        }
    }
    return out + "],\"status\":\"ok\"}";
}

struct Semente {
    int segundos_atras;
    int tipo;
    double entrada, bateria, corrente;
};

// Stores rows relative to now in a database migrated ahead of the server.
void semear(const WebRig& rig, const std::vector<Semente>& sementes) {
    Connection db(rig.data() + "/qelupsserver.dat");
    QEL::DB::Migrator::migrate(db);
    const ptime agora = second_clock::local_time();
    for (const Semente& s : sementes) {
        const std::string quando = QEL::DB::DateTimeField(agora - seconds(s.segundos_atras)).to_db_text();
        db.execute("INSERT INTO evento (created_at, equipamento_id, tipo, tensao_entrada, tensao_saida, carga,"
                   " tensao_bateria, temperatura, corrente_carregador) VALUES ('" +
                   quando + "', 1, " + std::to_string(s.tipo) + ", " + fixo(s.entrada, 2) + ", 121.04, 33.3, " +
                   fixo(s.bateria, 2) + ", 30.0, " + fixo(s.corrente, 2) + ")");
    }
}

int itens_vazios(const std::string& body) {
    int n = 0;
    for (auto p = body.find("\"tensao_entrada\":null"); p != std::string::npos;
         p = body.find("\"tensao_entrada\":null", p + 1))
        ++n;
    return n;
}

// --- The series feed -------------------------------------------------------

TEST(DadosGraficos, OneItemPerSecondOfTheLastTwoMinutes) {
    struct Caso {
        const char* nome;
        std::vector<Semente> sementes;
        int vazios_min, vazios_max; // filler items the case must show
        std::vector<std::string> trechos; // texts the body must hold
    } casos[] = {
        // Only the simulator's own rows, from the server's start on.
        {"fresh database", {}, 90, 119, {}},
        // Two rows inside the window (and an event row between them, which
        // never shows): filler up to the first, then the rows in turn. The
        // battery is the bank's (two batteries), the current in mA.
        {"rows inside the window",
         {{40, 0, 111.11, 13.5, 0.35}, {30, 6, 0, 0, 0}, {20, 0, 122.22, 13.66, 1.2}},
         70, 85,
         {"\"tensao_entrada\":111.1,\"tensao_saida\":121.0,\"carga\":33.3,\"tensao_bateria\":27.0,"
          "\"temperatura\":30.0,\"corrente_carregador\":350}",
          "\"tensao_entrada\":122.2,\"tensao_saida\":121.0,\"carga\":33.3,\"tensao_bateria\":27.3,"
          "\"temperatura\":30.0,\"corrente_carregador\":1200}"}},
        // A row long before the window covers its start: no filler at all.
        {"row before the window", {{1000, 0, 205.55, 12.0, 0}}, 0, 0, {"\"tensao_entrada\":205.6,"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        WebRig rig;
        if (!caso.sementes.empty()) semear(rig, caso.sementes);
        ASSERT_TRUE(rig.start_with_device()) << rig.server_err();
        // Let the simulator's rows and the seeded ones share the window.
        std::this_thread::sleep_for(std::chrono::seconds(2));

        const ptime antes = second_clock::local_time();
        const Resposta r = http_get("/dados_graficos");
        const ptime depois = second_clock::local_time();
        ASSERT_EQ(r.status, 200) << rig.server_err();
        EXPECT_EQ(r.content_type, kJsonType);

        // Well formed, exactly 120 items, no white space anywhere.
        Poco::JSON::Object::Ptr json;
        ASSERT_NO_THROW(json = parse(r.body)) << r.body;
        EXPECT_EQ(json->getValue<std::string>("status"), "ok");
        EXPECT_EQ(json->getArray("eventos")->size(), 120u);
        EXPECT_EQ(r.body.find_first_of(" \t\r\n"), std::string::npos);

        const int vazios = itens_vazios(r.body);
        EXPECT_GE(vazios, caso.vazios_min);
        EXPECT_LE(vazios, caso.vazios_max);
        for (const std::string& trecho : caso.trechos)
            EXPECT_NE(r.body.find(trecho), std::string::npos) << trecho << "\n" << r.body;

        // Byte for byte what the rule gives for the second the server
        // answered in.
        const auto linhas = linhas_de_dados(rig);
        const std::string flags = flags_do_equipamento(rig);
        const int baterias = rig.count("SELECT quantidade_baterias FROM equipamento");
        bool igual = false;
        for (ptime fim = antes; fim <= depois && !igual; fim += seconds(1))
            igual = r.body == corpo_esperado(linhas, flags, fim, baterias);
        EXPECT_TRUE(igual) << "got:      " << r.body
                           << "\nexpected: " << corpo_esperado(linhas, flags, antes, baterias);
    }
}

// --- The readings as they changed ---------------------------------------------

// The input voltage of each data frame the simulator wrote, with the time it
// wrote it (its --log-tx log: "<local time> FF 15 44 <lo> <hi> ...").
std::vector<std::pair<ptime, double>> entradas_enviadas(const WebRig& rig) {
    std::istringstream in(qeltest::read_file(rig.dir() + "/tx.log"));
    std::vector<std::pair<ptime, double>> out;
    std::string linha;
    while (std::getline(in, linha)) {
        std::istringstream campos(linha);
        std::string quando, ff, tamanho, tipo, lo, hi;
        if (!(campos >> quando >> ff >> tamanho >> tipo >> lo >> hi) || ff != "FF" || tipo != "44") continue;
        const auto t = quando.find('T');
        if (t == std::string::npos) continue;
        quando[t] = ' ';
        out.emplace_back(boost::posix_time::time_from_string(quando),
                         std::stoi(lo, nullptr, 16) + 256 * std::stoi(hi, nullptr, 16));
    }
    return out;
}

// A feed answered within one second, and that second: items map to seconds
// only when the request did not straddle two.
std::pair<Resposta, ptime> feed_de_um_segundo() {
    for (;;) {
        const ptime antes = second_clock::local_time();
        Resposta r = http_get("/dados_graficos");
        if (second_clock::local_time() == antes) return {r, antes};
    }
}

// The input voltage drifts from 220 V to 230 V over 10 s, within the 5 % that
// keeps the readings in one stored run: the run's row holds a single value for all
// those seconds, while the feed shows the reading of each second.
TEST(DadosGraficos, TheLastSecondsShowTheReadingsAsTheyChanged) {
    WebRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();
    // Steady readings for the 13 seconds looked at below, before the drift.
    ASSERT_TRUE(qeltest::wait_for([] { return itens_vazios(http_get("/dados_graficos").body) <= 120 - 15; },
                                  std::chrono::seconds(30)));
    const int runs = rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0");
    rig.send("deriva tensao-entrada 220 230 10");
    // Until the feed's newest second shows the end of the drift.
    ASSERT_TRUE(qeltest::wait_for(
        [] {
            const auto itens = parse(http_get("/dados_graficos").body)->getArray("eventos");
            return itens->size() == 120 && itens->getObject(119)->getValue<double>("tensao_entrada") == 230.0;
        },
        std::chrono::seconds(30)))
        << http_get("/dados_graficos").body;
    const auto [r, fim] = feed_de_um_segundo();
    ASSERT_EQ(r.status, 200);
    Poco::JSON::Object::Ptr json;
    ASSERT_NO_THROW(json = parse(r.body)) << r.body;
    const Poco::JSON::Array::Ptr itens = json->getArray("eventos");
    ASSERT_EQ(itens->size(), 120u);

    // Still one stored run: the database alone would draw a flat line.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0"), runs);
    const auto linhas = linhas_de_dados(rig);
    const auto enviadas = entradas_enviadas(rig);
    ASSERT_FALSE(enviadas.empty()) << "no data frame in the simulator's log";

    // The last 13 seconds span the drift and its end.
    const int n = 13;
    std::vector<double> feed;
    std::set<double> armazenados;
    for (int i = 120 - n; i < 120; ++i) {
        const ptime segundo = fim - seconds(119 - i);
        const double v = itens->getObject(i)->getValue<double>("tensao_entrada");
        feed.push_back(v);
        // The stored rule's value for that second.
        const Linha* vigente = nullptr;
        for (const Linha& l : linhas)
            if (l.created_at <= segundo) vigente = &l;
        ASSERT_NE(vigente, nullptr);
        armazenados.insert(vigente->entrada);
        // A reading the UPS sent in that second (or in the two before it,
        // still on its way when the second began: on a loaded test machine,
        // two dozen cases at once on two cores, the link has taken one up to
        // two seconds late), not an average of several: the drift sends
        // whole volts, and the feed must rise with them (checked below).
        std::set<double> daquele_segundo;
        for (const auto& [quando, entrada] : enviadas)
            if (quando >= segundo - seconds(2) && quando < segundo + seconds(1))
                daquele_segundo.insert(entrada);
        std::ostringstream perto;
        for (const auto& [quando, entrada] : enviadas)
            if (quando >= segundo - seconds(5) && quando < segundo + seconds(3))
                perto << "\n  " << boost::posix_time::to_simple_string(quando) << " " << entrada;
        EXPECT_EQ(daquele_segundo.count(v), 1u)
            << "second " << i << " (" << boost::posix_time::to_simple_string(segundo) << ") shows " << v
            << ", not a reading sent then; sent near it:" << perto.str();
    }
    std::ostringstream mostrados;
    for (double v : feed) mostrados << v << ' ';
    EXPECT_EQ(armazenados.size(), 1u) << "the stored run was expected to be a single row";
    // Time order: the drift only rises.
    EXPECT_TRUE(std::is_sorted(feed.begin(), feed.end())) << mostrados.str();
    EXPECT_GE(std::set<double>(feed.begin(), feed.end()).size(), 6u) << mostrados.str();
    EXPECT_EQ(feed.back(), 230.0) << mostrados.str();
}

// --- The dial feed ---------------------------------------------------------

struct CasoGauge {
    const char* nome;
    std::vector<std::string> args;
    std::string cenario;
    std::string esperado;
};

// Readings held steady, so the open run's averages are the readings.
const CasoGauge casos_gauge[] = {
    {"four batteries of 13.5 V",
     {"--baterias", "4"},
     "tensao-bateria 13.5\ncorrente-carregador 0.35\ncarga 42\ntemperatura 36\n",
     "{\"evento\":{\"tensao_entrada_nominal\":220.0,\"tensao_saida_nominal\":220.0,\"quantidade_baterias\":4,"
     "\"corrente_nominal_carregador\":1500,\"mede_corrente_carregador\":\"sim\",\"mede_temperatura\":\"sim\","
     "\"tensao_entrada\":220.0,\"tensao_saida\":220.0,\"carga\":42.0,\"tensao_bateria\":54.0,"
     "\"temperatura\":36.0,\"corrente_carregador\":350},\"status\":\"ok\"}"},
    // Generation 10 reports neither the charger current flag nor the
    // temperature: "indefinido", and null readings written as 0.
    {"generation 10 without temperature",
     {"--geracao", "10", "--mede-temperatura", "off"},
     "",
     "{\"evento\":{\"tensao_entrada_nominal\":220.0,\"tensao_saida_nominal\":220.0,\"quantidade_baterias\":2,"
     "\"corrente_nominal_carregador\":0,\"mede_corrente_carregador\":\"indefinido\",\"mede_temperatura\":"
     "\"n\xe3o\",\"tensao_entrada\":220.0,\"tensao_saida\":220.0,\"carga\":30.0,\"tensao_bateria\":27.2,"
     "\"temperatura\":0.0,\"corrente_carregador\":0},\"status\":\"ok\"}"},
};

// The dial feed once the open run has settled: its first readings are
// averaged in as they come, so the feed is read until it shows `esperado`
// (20 s at most); the last answer either way.
Resposta gauge_estavel(const std::string& esperado) {
    Resposta r;
    qeltest::wait_for(
        [&] {
            r = http_get("/dados_graficos_gauge");
            return r.status == 200 && r.body == esperado;
        },
        std::chrono::seconds(20));
    return r;
}

TEST(DadosGraficosGauge, CurrentReadingWithNominalValues) {
    for (const CasoGauge& caso : casos_gauge) {
        SCOPED_TRACE(caso.nome);
        WebRig rig;
        ASSERT_TRUE(rig.start_with_device(caso.args, caso.cenario)) << rig.server_err();
        const Resposta r = gauge_estavel(caso.esperado);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, kJsonType);
        EXPECT_EQ(r.body, caso.esperado);
        EXPECT_NO_THROW(parse(r.body)) << r.body;
    }
}

// Flags in the series feed are the same Latin-1 words: one byte for "ã".
TEST(DadosGraficos, FlagsAreLatin1Words) {
    WebRig rig;
    ASSERT_TRUE(rig.start_with_device({"--geracao", "10", "--mede-temperatura", "off"})) << rig.server_err();
    const Resposta r = http_get("/dados_graficos");
    ASSERT_EQ(r.status, 200);
    const std::string flags = "\"mede_corrente_carregador\":\"indefinido\",\"mede_temperatura\":\"n\xe3o\",";
    int n = 0;
    for (auto p = r.body.find(flags); p != std::string::npos; p = r.body.find(flags, p + 1)) ++n;
    EXPECT_EQ(n, 120) << r.body;
    EXPECT_EQ(r.body.find("\xc3"), std::string::npos) << "UTF-8 in a Latin-1 body";
}

// --- Decimal points whatever the process locale ----------------------------

class AmbienteTemporario {
public:
    AmbienteTemporario(const char* nome, const std::string& valor) : nome_(nome) {
        if (const char* v = std::getenv(nome)) anterior_ = v;
        ::setenv(nome, valor.c_str(), 1);
    }
    ~AmbienteTemporario() {
        if (anterior_)
            ::setenv(nome_, anterior_->c_str(), 1);
        else
            ::unsetenv(nome_);
    }

private:
    const char* nome_;
    std::optional<std::string> anterior_;
};

TEST(DadosGraficos, DecimalPointsUnderACommaLocale) {
    WebRig rig;
    const std::string locales = rig.dir() + "/locales";
    std::filesystem::create_directories(locales);
    // Empty when the system lacks the sources (the unit tests of the JSON
    // texts cover that case with a comma locale of their own).
    const qeltest::LocaleVirgula pt_br = qeltest::locale_virgula(locales);
    if (pt_br.nome.empty()) GTEST_SKIP() << "localedef or the pt_BR locale sources are not installed";

    // The server inherits these; the locale is really a comma one.
    AmbienteTemporario locpath("LOCPATH", pt_br.locpath);
    AmbienteTemporario lc_all("LC_ALL", pt_br.nome);
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale(pt_br.nome)).decimal_point(), ',');

    ASSERT_TRUE(rig.start_with_device(casos_gauge[0].args, casos_gauge[0].cenario)) << rig.server_err();
    EXPECT_EQ(gauge_estavel(casos_gauge[0].esperado).body, casos_gauge[0].esperado);
    const Resposta serie = http_get("/dados_graficos");
    // The bank of four batteries, as the dial shows it.
    EXPECT_NE(serie.body.find("\"tensao_bateria\":54.0,"), std::string::npos) << serie.body;
    EXPECT_NO_THROW(parse(serie.body)) << serie.body;
}

// --- Without a device ------------------------------------------------------

TEST(ChartPages, WithoutADevice) {
    WebRig rig;
    // The configured port never appears: no UPS is ever identified.
    rig.start_server();
    ASSERT_TRUE(qeltest::wait_http()) << rig.server_err();

    const Resposta serie = http_get("/dados_graficos");
    EXPECT_EQ(serie.status, 200);
    EXPECT_EQ(serie.content_type, kJsonType);
    EXPECT_EQ(serie.body, "{\"eventos\":[],\"status\":\"erro\"}");

    const Resposta gauge = http_get("/dados_graficos_gauge");
    EXPECT_EQ(gauge.status, 200);
    EXPECT_EQ(gauge.content_type, kJsonType);
    EXPECT_EQ(gauge.body, "{\"evento\":{},\"status\":\"erro\"}");

    const struct {
        const char* path;
        const char* titulo;
    } paginas[] = {{"/graficos", "Histogramas de medi\xe7\xf5" "es"}, {"/graficos_gauge", "Mostradores de medi\xe7\xf5" "es"}};
    for (const auto& p : paginas) {
        const Resposta r = http_get(p.path);
        EXPECT_EQ(r.status, 200) << p.path << "\n" << rig.server_err();
        EXPECT_NE(r.body.find(std::string("<h1>") + p.titulo + "</h1>"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("Equipamento est\xe1 desconectado !"), std::string::npos) << r.body;
        // The message page carries none of the chart scripts.
        EXPECT_EQ(r.body.find("/public/javascript/graficos"), std::string::npos) << r.body;
    }
}

// --- The pages with a device -----------------------------------------------

TEST(ChartPages, PagesListTheirScriptsAndStyleSheetsThatAllExist) {
    WebRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();
    const struct {
        const char* path;
        const char* titulo;
        std::vector<std::string> scripts, scripts_ie, estilos;
    } paginas[] = {
        {"/graficos", "Histogramas de medi\xe7\xf5" "es", {"jquery", "jquery.flot", "jquery.timers", "graficos"},
         {"excanvas.compiled"}, {"ui-lightness/jquery-ui", "graficos"}},
        {"/graficos_gauge", "Mostradores de medi\xe7\xf5" "es",
         {"jquery", "jquery.timers", "dojo/dojo/dojo", "graficos_gauge"}, {}, {"dojo/_Gauge", "dojo/tundra", "graficos"}},
    };
    for (const auto& p : paginas) {
        SCOPED_TRACE(p.path);
        const Resposta r = http_get(p.path);
        ASSERT_EQ(r.status, 200) << rig.server_err();
        EXPECT_NE(r.body.find(std::string("<h1>") + p.titulo + "</h1>"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("id=\"graficos\""), std::string::npos) << r.body;

        std::string::size_type ultimo = 0;
        for (const std::string& s : p.scripts) {
            const std::string tag = "<script src=\"/public/javascript/" + s + ".js\"";
            const auto pos = r.body.find(tag);
            EXPECT_NE(pos, std::string::npos) << tag;
            if (pos != std::string::npos) {
                EXPECT_GE(pos, ultimo) << s << " out of order";
                ultimo = pos;
            }
            EXPECT_EQ(http_get("/public/javascript/" + s + ".js").status, 200) << s << ".js is not served";
        }
        for (const std::string& s : p.scripts_ie) {
            EXPECT_NE(r.body.find("<!--[if IE]><script src=\"/public/javascript/" + s + ".js\""), std::string::npos);
            EXPECT_EQ(http_get("/public/javascript/" + s + ".js").status, 200) << s << ".js is not served";
        }
        for (const std::string& s : p.estilos) {
            EXPECT_NE(r.body.find("<link rel=\"stylesheet\" href=\"/public/stylesheet/" + s + ".css\""),
                      std::string::npos);
            EXPECT_EQ(http_get("/public/stylesheet/" + s + ".css").status, 200) << s << ".css is not served";
        }
    }
}

// --- The controller is not held by a slow reader ---------------------------

// True when this process has a network namespace of its own (only the
// loopback interface), as the integration tests are run.
bool rede_isolada() {
    std::istringstream dev(qeltest::read_file("/proc/self/net/dev"));
    std::string linha;
    int interfaces = 0;
    bool so_lo = true;
    while (std::getline(dev, linha)) {
        const auto dois_pontos = linha.find(':');
        if (dois_pontos == std::string::npos) continue;
        ++interfaces;
        if (linha.substr(0, dois_pontos).find("lo") == std::string::npos) so_lo = false;
    }
    return interfaces == 1 && so_lo;
}

// A client that asks for the series and then stops reading must not keep
// the controller's lock (and with it the UPS link) while the server waits
// to write: the lock covers building the answer, not sending it.
TEST(DadosGraficos, ASlowReaderDoesNotHoldTheDevice) {
    // Small TCP buffers, so a body of a few kilobytes cannot vanish into
    // them and the server's write really waits for the reader. Only in a
    // namespace of our own: the setting belongs to the namespace.
    if (!rede_isolada()) GTEST_SKIP() << "needs a network namespace of its own (tests/netns-run)";
    qeltest::write_file("/proc/sys/net/ipv4/tcp_wmem", "4096 4096 4096");
    if (qeltest::read_file("/proc/sys/net/ipv4/tcp_wmem") != "4096\t4096\t4096\n")
        GTEST_SKIP() << "cannot set net.ipv4.tcp_wmem in this namespace";

    WebRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();

    // Tiny receive buffer, never read: the server's writes stall once the
    // kernel buffers are full.
    std::vector<int> parados;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        int pequeno = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(2001);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string pedido = "GET /dados_graficos HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, pedido.data(), pedido.size(), 0), static_cast<ssize_t>(pedido.size()));
        parados.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Other requests for the device and the UPS link's writes go on.
    const auto inicio = std::chrono::steady_clock::now();
    Resposta r;
    EXPECT_NO_THROW(r = http_get("/dados_graficos_gauge")) << "the device stayed locked by the stalled readers";
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(duracao, std::chrono::seconds(3));
    rig.send("rede falha");
    // 6: "Falha de rede", stored by the UPS link under the controller's lock.
    EXPECT_TRUE(rig.wait_event(6, 1, std::chrono::seconds(5)));

    for (int fd : parados) ::close(fd);
}

} // namespace
