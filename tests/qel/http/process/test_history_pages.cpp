// The history pages and their CSV exports, served by the real server over
// HTTP. Rows are written into the data directory's database before the
// server starts (the device the simulator announces becomes equipamento 1
// of the fresh database), so their dates, kinds and texts are known; the
// server adds its own live rows of today, which the tests keep apart by
// date or by kind.
#include <gtest/gtest.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qel/db/migrator.hpp"
#include "support/http_get.hpp"
#include "support/ups_rig.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = Torvi::DB::Adapters::SQLite::Connection;

using qeltest::Resposta;

Resposta pedir(const std::string& method, const std::string& uri, const std::string& form = "",
               bool autorizado = false) {
    qeltest::Pedido p;
    p.metodo = method;
    p.path = uri;
    p.form = form;
    if (autorizado) {
        // A browser on a page of this server, logged in as the seeded
        // administrator ("admin:tulpo").
        p.cabecalhos = {{"Origin", "http://127.0.0.1:2001"}, {"Authorization", qeltest::basic("admin:tulpo")}};
    }
    return qeltest::http_pedir(p);
}

Resposta get(const std::string& uri) { return pedir(Poco::Net::HTTPRequest::HTTP_GET, uri); }
Resposta post(const std::string& uri, const std::string& form) {
    return pedir(Poco::Net::HTTPRequest::HTTP_POST, uri, form);
}
// What deletes: the login and a page of this server.
Resposta post_autorizado(const std::string& uri, const std::string& form) {
    return pedir(Poco::Net::HTTPRequest::HTTP_POST, uri, form, true);
}

int contar(const std::string& texto, const std::string& parte) {
    int n = 0;
    for (auto pos = texto.find(parte); pos != std::string::npos; pos = texto.find(parte, pos + parte.size())) ++n;
    return n;
}

// The rows of a history table, one "<tr><td>" line each.
std::vector<std::string> linhas_da_tabela(const std::string& body) {
    std::vector<std::string> linhas;
    std::istringstream in(body);
    std::string linha;
    while (std::getline(in, linha))
        if (linha.rfind("<tr><td>", 0) == 0) linhas.push_back(linha);
    return linhas;
}

// The ids of the "Detalhes" links of the data page.
std::vector<int> ids_da_pagina(const std::string& body) {
    static const std::regex link("<a href=\"/evento\\?id=([0-9]+)\">Detalhes</a>");
    std::vector<int> ids;
    for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it)
        ids.push_back(std::stoi((*it)[1]));
    return ids;
}

std::vector<std::string> linhas_csv(const std::string& body) {
    std::vector<std::string> linhas;
    std::istringstream in(body);
    std::string linha;
    while (std::getline(in, linha)) linhas.push_back(linha);
    return linhas;
}

const std::string kCabecalhoDados =
    "Data/hora;Tens\xe3o de entrada (V);Tens\xe3o de sa\xed" "da (V);Freq. (Hz);Carga (%);"
    "Tens\xe3o da bateria (V);Temperatura (\xb0" "C)\n";

// Rows seeded by the tests (2013) and live rows of the server (today). The
// bound has a "T" so that it stays text: a digits-only literal would be
// compared as a number with the DATETIME column, and every text sorts after
// every number.
const std::string kSemeadas = "created_at < '20140101T000000'";
const std::string kAoVivo = "created_at > '20140101T000000'";

// 45 readings spread over 1 February 2013 (the first at 00:00:00, the last
// at 23:59:59, every half hour between), one on each neighbouring day, and
// one of another device on the same day.
constexpr int kLeiturasDoDia = 45;

class HistoryPages : public ::testing::Test {
protected:
    void SetUp() override {
        // Numbers and timestamps of the pages follow the server's locale.
        ::setenv("LC_ALL", "C", 1);
        std::filesystem::create_directory_symlink(QELUPS_SOURCE_DIR "/web", rig_.dir() + "/web");
        Connection db(banco());
        QEL::DB::Migrator::migrate(db);
        db.execute("BEGIN;");
        inserir_leitura(db, "20130131T235959", 1);
        for (int i = 0; i < kLeiturasDoDia - 1; ++i) {
            char quando[16];
            std::snprintf(quando, sizeof quando, "20130201T%02d%02d00", i / 2, (i % 2) * 30);
            inserir_leitura(db, quando, 1);
        }
        inserir_leitura(db, "20130201T235959", 1, 221.5, 37.24);
        inserir_leitura(db, "20130202T000000", 1);
        inserir_leitura(db, "20130201T120000", 2);
        db.execute("COMMIT;");
    }

    std::string banco() const { return rig_.data() + "/qelupsserver.dat"; }

    static void inserir_leitura(Connection& db, const std::string& quando, int equipamento, double entrada = 220.0,
                                double carga = 30.0) {
        auto st = db.create_statement(
            "INSERT INTO evento (created_at, equipamento_id, configuracao_equipamento_id, tipo, tensao_entrada,"
            " tensao_saida, tensao_bateria, carga, temperatura) VALUES (:c, :e, 1, 0, :t, 219.0, 13.6, :l, 35.0)");
        st.params()[":c"].bind(quando);
        st.params()[":e"].bind(equipamento);
        st.params()[":t"].bind(entrada);
        st.params()[":l"].bind(carga);
        st.step();
    }

    void inserir_evento(const std::string& quando, int tipo, int equipamento = 1) {
        Connection db(banco());
        auto st = db.create_statement(
            "INSERT INTO evento (created_at, equipamento_id, configuracao_equipamento_id, tipo)"
            " VALUES (:c, :e, 1, :t)");
        st.params()[":c"].bind(quando);
        st.params()[":e"].bind(equipamento);
        st.params()[":t"].bind(tipo);
        st.step();
    }

    void inserir_log(const std::string& quando, const std::string& mensagem) {
        Connection db(banco());
        auto st = db.create_statement("INSERT INTO log (created_at, mensagem) VALUES (:c, :m)");
        st.params()[":c"].bind(quando);
        st.params()[":m"].bind(mensagem);
        st.step();
    }

    // Server with the simulated UPS, once the UPS is the current device.
    void iniciar(bool com_ups = true) {
        if (com_ups) rig_.start_simulator();
        rig_.start_server();
        ASSERT_TRUE(qeltest::wait_for(
            [] {
                try {
                    return get("/log").status == 200;
                } catch (const std::exception&) {
                    return false;
                }
            },
            20s))
            << rig_.server_err();
        if (!com_ups) return;
        ASSERT_TRUE(rig_.wait_event(2)) << rig_.server_err();
        // The first live reading, so that today's rows are in place.
        ASSERT_TRUE(qeltest::wait_for([&] {
            return contar_sql("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND " + kAoVivo) > 0;
        })) << rig_.server_err();
    }

    int contar_sql(const std::string& sql) const { return rig_.count(sql); }

    qeltest::UpsRig rig_;
};

TEST_F(HistoryPages, DataPageFiltersWholeDaysAndPagesNewestFirst) {
    iniciar();
    const std::string filtro = "data_inicio=01/02/2013&data_fim=01/02/2013";
    const std::string extra = "&data_inicio=01%2F02%2F2013&data_fim=01%2F02%2F2013";

    const Resposta p1 = get("/dados?" + filtro);
    ASSERT_EQ(p1.status, 200) << rig_.server_err();
    EXPECT_EQ(p1.content_type, "text/html");
    const auto linhas = linhas_da_tabela(p1.body);
    ASSERT_EQ(linhas.size(), 20u) << p1.body;
    const int ultimo = contar_sql("SELECT id FROM evento WHERE created_at = '20130201T235959'");
    EXPECT_EQ(linhas[0], "<tr><td>01/02/2013 23:59:59</td><td>221.5</td><td>219.0</td><td></td><td>37.2</td><td>27.2"
                         "</td><td>35.0</td><td><a href=\"/evento?id=" +
                             std::to_string(ultimo) + "\">Detalhes</a></td></tr>");
    EXPECT_EQ(linhas[1].substr(0, 36), "<tr><td>01/02/2013 21:30:00</td><td>");
    // The filter comes back in the fields, the export link and every page
    // link, the dates' slashes URL-encoded.
    EXPECT_NE(p1.body.find("value=\"01/02/2013\""), std::string::npos);
    EXPECT_NE(p1.body.find("href=\"/dados.csv?data_inicio=01%2F02%2F2013&data_fim=01%2F02%2F2013\""),
              std::string::npos);
    const std::string paginador = "&lt;&lt;&nbsp;&lt;&nbsp;1&nbsp;<a href=\"/dados?page=2" + extra +
                                  "\">2</a>&nbsp;<a href=\"/dados?page=3" + extra + "\">3</a>&nbsp;" +
                                  "<a href=\"/dados?page=2" + extra + "\">&gt;</a>&nbsp;<a href=\"/dados?page=3" +
                                  extra + "\">&gt;&gt;</a>";
    EXPECT_EQ(contar(p1.body, paginador), 2) << p1.body;

    // Every reading of the day on exactly one page; none of another day or
    // of the other device.
    std::set<int> vistos;
    std::vector<int> todas;
    for (int pagina = 1; pagina <= 3; ++pagina) {
        const Resposta r = get("/dados?page=" + std::to_string(pagina) + extra);
        ASSERT_EQ(r.status, 200);
        const auto ids = ids_da_pagina(r.body);
        EXPECT_EQ(ids.size(), pagina < 3 ? 20u : 5u) << "page " << pagina;
        todas.insert(todas.end(), ids.begin(), ids.end());
    }
    vistos.insert(todas.begin(), todas.end());
    EXPECT_EQ(todas.size(), static_cast<std::size_t>(kLeiturasDoDia));
    EXPECT_EQ(vistos.size(), static_cast<std::size_t>(kLeiturasDoDia));
    for (int id : vistos) {
        EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM evento WHERE id = " + std::to_string(id) +
                             " AND equipamento_id = 1 AND tipo = 0 AND created_at LIKE '20130201T%'"),
                  1)
            << id;
    }

    // Page 0 and negative pages list from the first record.
    const auto primeira = ids_da_pagina(p1.body);
    for (const char* pagina : {"0", "-3"})
        EXPECT_EQ(ids_da_pagina(get(std::string("/dados?page=") + pagina + extra).body), primeira) << pagina;

    // Without a filter the newest reading is today's, written by the server.
    const Resposta todas_datas = get("/dados");
    ASSERT_EQ(todas_datas.status, 200);
    const auto sem_filtro = ids_da_pagina(todas_datas.body);
    ASSERT_FALSE(sem_filtro.empty());
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM evento WHERE id = " + std::to_string(sem_filtro[0]) +
                         " AND " + kAoVivo),
              1);
    EXPECT_NE(todas_datas.body.find("value=\"\""), std::string::npos);
    EXPECT_NE(todas_datas.body.find("href=\"/dados.csv?data_inicio=&data_fim=\""), std::string::npos);
}

TEST_F(HistoryPages, DataExportIsIso88591SemicolonSeparatedAndUnpaged) {
    // A day with more readings than the export holds in memory at a time.
    constexpr int kGrande = 2500;
    {
        Connection db(banco());
        db.execute("BEGIN;");
        for (int i = 0; i < kGrande; ++i) {
            char quando[16];
            const int s = i * 30;
            std::snprintf(quando, sizeof quando, "20130205T%02d%02d%02d", s / 3600, s / 60 % 60, s % 60);
            inserir_leitura(db, quando, 1);
        }
        db.execute("COMMIT;");
    }
    iniciar();
    const Resposta r = get("/dados.csv?data_inicio=01/02/2013&data_fim=01/02/2013");
    ASSERT_EQ(r.status, 200) << rig_.server_err();
    EXPECT_EQ(r.content_type, "text/csv");
    EXPECT_FALSE(r.chunked);
    ASSERT_EQ(r.body.substr(0, kCabecalhoDados.size()), kCabecalhoDados);
    const auto linhas = linhas_csv(r.body);
    ASSERT_EQ(linhas.size(), 1u + kLeiturasDoDia);
    EXPECT_EQ(linhas[1], "01/02/2013 23:59:59;221,5;219,0;;37,2;27,2;35,0");
    EXPECT_EQ(linhas[2], "01/02/2013 21:30:00;220,0;219,0;;30,0;27,2;35,0");
    EXPECT_EQ(linhas.back(), "01/02/2013 00:00:00;220,0;219,0;;30,0;27,2;35,0");
    EXPECT_EQ(r.body.back(), '\n');

    struct Case {
        const char* query;
        std::size_t linhas;
    } cases[] = {
        {"data_inicio=31/01/2013&data_fim=02/02/2013", kLeiturasDoDia + 2},
        {"data_inicio=&data_fim=01/02/2013", kLeiturasDoDia + 1},
        {"data_fim=1/2/2013", kLeiturasDoDia + 1},
        {"data_inicio=02/02/2013&data_fim=02/02/2013", 1},
        {"data_inicio=02/02/2013&data_fim=31/01/2013", 0},
    };
    for (const auto& c : cases) {
        const Resposta e = get(std::string("/dados.csv?") + c.query);
        ASSERT_EQ(e.status, 200) << c.query;
        EXPECT_EQ(linhas_csv(e.body).size(), 1 + c.linhas) << c.query;
    }

    // Every reading of the big day once, newest first.
    const Resposta grande = get("/dados.csv?data_inicio=05/02/2013&data_fim=05/02/2013");
    ASSERT_EQ(grande.status, 200);
    const auto todas = linhas_csv(grande.body);
    ASSERT_EQ(todas.size(), 1u + kGrande);
    EXPECT_EQ(todas[1].substr(0, 20), "05/02/2013 20:49:30;");
    EXPECT_EQ(todas.back().substr(0, 20), "05/02/2013 00:00:00;");
    for (std::size_t i = 2; i < todas.size(); ++i) ASSERT_LT(todas[i].substr(11, 8), todas[i - 1].substr(11, 8)) << i;
}

TEST_F(HistoryPages, MalformedFiltersFailWithoutEchoOrDelete) {
    inserir_log("20130201T090000", "Cliente localhost desligado");
    iniciar();
    const int antes = contar_sql("SELECT COUNT(*) FROM evento WHERE " + kSemeadas);
    const char* const uris[] = {
        "/dados?data_inicio=32/01/2013",
        "/dados?data_fim=2013-02-01",
        "/dados.csv?data_inicio=01/02/2013'%20OR%20'1'='1",
        "/dados?data_inicio=%3Cscript%3Ealert(1)%3C/script%3E",
        "/dados?page=x",
        "/eventos?tipo_evento=8%20OR%201=1",
        "/eventos?tipo_evento=%3Cb%3E",
        "/eventos.csv?tipo_evento=x",
        "/eventos?page=1.5",
        "/log?page=dois",
    };
    for (const char* uri : uris) {
        const Resposta r = get(uri);
        // A page of the site that says what was wrong, never what the
        // client sent as markup.
        EXPECT_EQ(r.status, 400) << uri;
        EXPECT_NE(r.body.find("id=\"erro_pedido\""), std::string::npos) << uri;
        EXPECT_EQ(r.body.find("<script>"), std::string::npos) << uri;
        EXPECT_EQ(r.body.find("<b>"), std::string::npos) << uri;
    }
    // A bad date names the form it must have.
    EXPECT_NE(get("/dados?data_inicio=32/01/2013").body.find("dd/mm/aaaa"), std::string::npos);
    EXPECT_NE(get("/eventos?data_fim=2013-02-01").body.find("dd/mm/aaaa"), std::string::npos);
    // A bad filter stops an authorised delete too.
    EXPECT_EQ(post_autorizado("/dados", "delete=1&data_inicio=99/99/2013").status, 400);
    EXPECT_EQ(post_autorizado("/eventos", "delete=1&tipo_evento=x").status, 400);
    EXPECT_EQ(post_autorizado("/dados", "delete=1&page=x").status, 400);
    EXPECT_EQ(post_autorizado("/log", "delete=1&page=x").status, 400);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM log"), 1);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM evento WHERE " + kSemeadas), antes);
}

// The date range of the events form: whole days, alone or with the kind,
// on the page, its links and the export.
TEST_F(HistoryPages, EventsPageFiltersByDateRange) {
    inserir_evento("20130131T235959", 6);
    inserir_evento("20130201T000000", 6);
    inserir_evento("20130201T120000", 5);
    inserir_evento("20130202T235959", 6);
    inserir_evento("20130203T000000", 5);
    iniciar();
    struct Case {
        std::string query;
        std::size_t linhas;
    } cases[] = {
        {"data_inicio=01/02/2013&data_fim=01/02/2013", 2},
        {"data_inicio=01/02/2013&data_fim=02/02/2013", 3},
        {"data_inicio=01/02/2013&data_fim=02/02/2013&tipo_evento=6", 2},
        {"data_fim=31/01/2013", 1},
        {"data_inicio=03/02/2013&data_fim=31/12/2013", 1},
    };
    for (const auto& c : cases) {
        const Resposta p = get("/eventos?" + c.query);
        ASSERT_EQ(p.status, 200) << c.query;
        EXPECT_EQ(linhas_da_tabela(p.body).size(), c.linhas) << c.query << "\n" << p.body;
        const Resposta e = get("/eventos.csv?" + c.query);
        ASSERT_EQ(e.status, 200) << c.query;
        EXPECT_EQ(linhas_csv(e.body).size(), 1 + c.linhas) << c.query;
    }
    const Resposta p = get("/eventos?data_inicio=01/02/2013&data_fim=02/02/2013");
    EXPECT_NE(p.body.find("value=\"01/02/2013\""), std::string::npos);
    EXPECT_NE(p.body.find("/eventos.csv?tipo_evento=&data_inicio=01%2F02%2F2013&data_fim=02%2F02%2F2013"),
              std::string::npos)
        << p.body;
}

TEST_F(HistoryPages, EventsPageFiltersByKind) {
    // 25 "Bateria baixa" (two pages), one "Falha na rede", one "Rede OK" and
    // one "Bateria baixa" of another device.
    for (int i = 0; i < 25; ++i) {
        char quando[16];
        std::snprintf(quando, sizeof quando, "20130201T10%02d00", i);
        inserir_evento(quando, 8);
    }
    inserir_evento("20130201T090000", 6);
    inserir_evento("20130201T110000", 5);
    inserir_evento("20130201T120000", 8, 2);
    inserir_evento("20130201T130000", 13);
    iniciar();

    const Resposta r = get("/eventos?tipo_evento=8");
    ASSERT_EQ(r.status, 200) << rig_.server_err();
    const auto linhas = linhas_da_tabela(r.body);
    ASSERT_EQ(linhas.size(), 20u);
    EXPECT_EQ(linhas[0], "<tr><td>01/02/2013 10:24:00</td><td>Bateria baixa</td></tr>");
    EXPECT_EQ(linhas[19], "<tr><td>01/02/2013 10:05:00</td><td>Bateria baixa</td></tr>");
    EXPECT_EQ(contar(r.body, "selected=\"selected\""), 1);
    EXPECT_NE(r.body.find("<option value=\"8\" selected=\"selected\">Bateria baixa</option>"), std::string::npos);
    EXPECT_NE(r.body.find("<option value=\"1\">Falha de comunicacao</option>"
                          "<option value=\"2\">Comunicacao iniciada</option>"),
              std::string::npos);
    // All thirteen kinds are offered, in order, each once.
    EXPECT_NE(r.body.find("<option value=\"12\">Potencia normal</option>"
                          "<option value=\"13\">Potencia excessiva</option>"),
              std::string::npos);
    EXPECT_EQ(contar(r.body, "<option value=\""), 14);  // "Todos" and the thirteen kinds
    EXPECT_EQ(r.body.find("<option value=\"14\""), std::string::npos);
    EXPECT_NE(r.body.find("href=\"/eventos.csv?tipo_evento=8\""), std::string::npos);
    EXPECT_EQ(contar(r.body, "<a href=\"/eventos?page=2&tipo_evento=8\">&gt;&gt;</a>"), 2);

    // The last kind can be chosen like any other.
    const Resposta excessiva = get("/eventos?tipo_evento=13");
    ASSERT_EQ(excessiva.status, 200);
    EXPECT_NE(excessiva.body.find("<option value=\"13\" selected=\"selected\">Potencia excessiva</option>"),
              std::string::npos);
    EXPECT_EQ(linhas_da_tabela(excessiva.body),
              std::vector<std::string>{"<tr><td>01/02/2013 13:00:00</td><td>Potencia excessiva</td></tr>"});

    const Resposta p2 = get("/eventos?page=2&tipo_evento=8");
    const auto linhas2 = linhas_da_tabela(p2.body);
    ASSERT_EQ(linhas2.size(), 5u);
    EXPECT_EQ(linhas2.back(), "<tr><td>01/02/2013 10:00:00</td><td>Bateria baixa</td></tr>");

    // The parameter text goes into the links URL-encoded.
    const Resposta mais = get("/eventos?tipo_evento=%2B8");
    ASSERT_EQ(mais.status, 200);
    EXPECT_EQ(linhas_da_tabela(mais.body).size(), 20u);
    EXPECT_NE(mais.body.find("href=\"/eventos.csv?tipo_evento=%2B8\""), std::string::npos);
    EXPECT_EQ(contar(mais.body, "<a href=\"/eventos?page=2&tipo_evento=%2B8\">2</a>"), 2);
    EXPECT_NE(mais.body.find("<option value=\"8\" selected=\"selected\">"), std::string::npos);

    // Every kind but the readings; today's "Comunicacao iniciada" first.
    const Resposta todos = get("/eventos");
    ASSERT_EQ(todos.status, 200);
    EXPECT_EQ(contar(todos.body, "selected=\"selected\""), 0);
    const auto linhas_todos = linhas_da_tabela(todos.body);
    ASSERT_FALSE(linhas_todos.empty());
    EXPECT_NE(linhas_todos[0].find("<td>Comunicacao iniciada</td>"), std::string::npos);
    EXPECT_EQ(todos.body.find("<td>Dado</td>"), std::string::npos);
    EXPECT_NE(todos.body.find("href=\"/eventos.csv?tipo_evento=\""), std::string::npos);
    const int total = contar_sql("SELECT COUNT(*) FROM evento WHERE equipamento_id = 1 AND tipo <> 0");
    EXPECT_EQ(contar(todos.body, "?page=" + std::to_string((total + 19) / 20) + "&tipo_evento=\">&gt;&gt;</a>"), 2);

    const Resposta csv = get("/eventos.csv?tipo_evento=6");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.content_type, "text/csv");
    EXPECT_FALSE(csv.chunked);
    EXPECT_EQ(csv.body, "Data/hora;Mensagem\n01/02/2013 09:00:00;Falha na rede\n");
    const auto csv8 = linhas_csv(get("/eventos.csv?tipo_evento=8").body);
    ASSERT_EQ(csv8.size(), 26u);
    EXPECT_EQ(csv8[1], "01/02/2013 10:24:00;Bateria baixa");
    const auto csv_todos = linhas_csv(get("/eventos.csv").body);
    EXPECT_EQ(csv_todos.size(), 1u + total);
}

TEST_F(HistoryPages, DeletesOnlyOnPost) {
    inserir_evento("20130201T090000", 6);
    inserir_evento("20130201T100000", 8);
    inserir_log("20130201T090000", "Cliente localhost desligado");
    iniciar();
    const std::string leituras_2013 = "SELECT COUNT(*) FROM evento WHERE tipo = 0 AND " + kSemeadas;
    const std::string eventos_2013 = "SELECT COUNT(*) FROM evento WHERE tipo <> 0 AND " + kSemeadas;
    ASSERT_EQ(contar_sql(leituras_2013), kLeiturasDoDia + 3);

    // Links, reloads and crafted URLs are GETs: they show the page and
    // delete nothing.
    for (const char* uri : {"/dados?delete=1", "/eventos?delete=1", "/log?delete=1", "/dados.csv?delete=1"})
        EXPECT_EQ(get(uri).status, 200) << uri;
    EXPECT_EQ(contar_sql(leituras_2013), kLeiturasDoDia + 3);
    EXPECT_EQ(contar_sql(eventos_2013), 2);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM log"), 1);
    // A POST without "delete" = "1" deletes nothing either.
    EXPECT_EQ(post("/dados", "delete=0").status, 200);
    EXPECT_EQ(post("/log", "page=1").status, 200);
    EXPECT_EQ(contar_sql(leituras_2013), kLeiturasDoDia + 3);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM log"), 1);

    // The pages' own forms post "delete=1" with the token of the page.
    for (const char* pagina : {"/dados", "/eventos", "/log"}) {
        const Resposta r = get(pagina);
        EXPECT_NE(r.body.find("method=\"post\" action=\"" + std::string(pagina) + "\""), std::string::npos);
        EXPECT_NE(r.body.find("name=\"delete\" value=\"1\""), std::string::npos);
        EXPECT_NE(r.body.find("<input type=\"hidden\" name=\"token_alteracao\" value=\""), std::string::npos);
        EXPECT_EQ(r.body.find("$CAMPO_ALTERACAO$"), std::string::npos);
    }
    // Nobody's delete without the login: nothing goes.
    for (const char* pagina : {"/dados", "/eventos", "/log"}) EXPECT_EQ(post(pagina, "delete=1").status, 403);
    EXPECT_EQ(contar_sql(leituras_2013), kLeiturasDoDia + 3);
    EXPECT_EQ(contar_sql(eventos_2013), 2);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM log"), 1);

    // The data page deletes the readings of every device and ignores the
    // filter, which then selects nothing: page 2 of nothing.
    const Resposta dados =
        post_autorizado("/dados", "delete=1&page=2&data_inicio=01/02/2013&data_fim=01/02/2013");
    ASSERT_EQ(dados.status, 200) << rig_.server_err();
    EXPECT_EQ(contar_sql(leituras_2013), 0);
    EXPECT_EQ(contar_sql(eventos_2013), 2);
    EXPECT_TRUE(linhas_da_tabela(dados.body).empty());
    const std::string extra = "&data_inicio=01%2F02%2F2013&data_fim=01%2F02%2F2013";
    EXPECT_EQ(contar(dados.body, "<a href=\"/dados?page=1" + extra + "\">&lt;&lt;</a>&nbsp;<a href=\"/dados?page=1" +
                                     extra + "\">&lt;</a>&nbsp;<a href=\"/dados?page=3" + extra +
                                     "\">&gt;</a>&nbsp;<a href=\"/dados?page=0" + extra + "\">&gt;&gt;</a>"),
              2)
        << dados.body;

    ASSERT_EQ(post_autorizado("/eventos", "delete=1").status, 200);
    EXPECT_EQ(contar_sql(eventos_2013), 0);

    const Resposta log = post_autorizado("/log", "delete=1");
    ASSERT_EQ(log.status, 200);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM log"), 0);
    EXPECT_TRUE(linhas_da_tabela(log.body).empty());
    // An empty log exports just the header line.
    const Resposta csv = get("/log.csv");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body, "Data/hora;Mensagem\n");
}

TEST_F(HistoryPages, LogNeedsNoDeviceAndKeepsItsTextInert) {
    const std::string hostil = "<script>alert('x')</script> $PAGINATOR_2$ a;b \"c\" & d";
    inserir_log("20130201T090000", "Cliente 10.0.0.2 desligado");
    inserir_log("20130201T100000", hostil);
    inserir_log("20130203T080000", "Falha ao enviar e-mail: Connection refused");
    iniciar(false);  // no UPS at all

    const Resposta r = get("/log");
    ASSERT_EQ(r.status, 200) << rig_.server_err();
    auto linhas = linhas_da_tabela(r.body);
    // Newest first: the link's own report of the missing port, written at
    // the start, then the seeded rows.
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_NE(linhas[0].find("Porta serial do nobreak " + rig_.link() + " n\xe3o existe"), std::string::npos)
        << linhas[0];
    linhas.erase(linhas.begin());
    EXPECT_EQ(linhas[0], "<tr><td>03/02/2013 08:00:00</td><td>Falha ao enviar e-mail: Connection refused</td></tr>");
    EXPECT_EQ(linhas[1],
              "<tr><td>01/02/2013 10:00:00</td><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &#36;PAGINATOR_2&#36; "
              "a;b &quot;c&quot; &amp; d</td></tr>");
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    // Both paginators where the page puts them, none inside the message.
    EXPECT_EQ(contar(r.body, "&lt;&lt;&nbsp;&lt;&nbsp;1&nbsp;&gt;&nbsp;&gt;&gt;"), 2);

    const Resposta csv = get("/log.csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.content_type, "text/csv");
    EXPECT_FALSE(csv.chunked);
    const std::string cabecalho = "Data/hora;Mensagem\n";
    ASSERT_EQ(csv.body.rfind(cabecalho, 0), 0u) << csv.body;
    const auto fim_diagnostico = csv.body.find('\n', cabecalho.size());
    ASSERT_NE(fim_diagnostico, std::string::npos);
    EXPECT_NE(csv.body.substr(cabecalho.size(), fim_diagnostico - cabecalho.size()).find("Porta serial do nobreak"),
              std::string::npos)
        << csv.body;
    EXPECT_EQ(csv.body.substr(fim_diagnostico + 1),
              "03/02/2013 08:00:00;Falha ao enviar e-mail: Connection refused\n"
              "01/02/2013 10:00:00;\"<script>alert('x')</script> $PAGINATOR_2$ a;b \"\"c\"\" & d\"\n"
              "01/02/2013 09:00:00;Cliente 10.0.0.2 desligado\n");

    // Without a UPS the history pages show the last known device's records
    // (device 2 wrote the last row) under a notice; the exports too.
    const std::string aviso = "Nenhum nobreak conectado agora";
    const Resposta dados = get("/dados");
    EXPECT_EQ(dados.status, 200);
    EXPECT_NE(dados.body.find(aviso), std::string::npos) << dados.body;
    EXPECT_EQ(linhas_da_tabela(dados.body).size(), 1u) << dados.body;
    const Resposta eventos = get("/eventos?tipo_evento=8");
    EXPECT_EQ(eventos.status, 200);
    EXPECT_NE(eventos.body.find(aviso), std::string::npos) << eventos.body;
    const Resposta dados_csv = get("/dados.csv");
    EXPECT_EQ(dados_csv.status, 200);
    EXPECT_EQ(linhas_csv(dados_csv.body).size(), 2u) << dados_csv.body;
    EXPECT_EQ(get("/eventos.csv").status, 200);
    // Malformed parameters: 400 and a page that says what is expected.
    for (const char* uri : {"/dados?page=x&data_inicio=99/99/2013", "/eventos?tipo_evento=x"}) {
        const Resposta s = get(uri);
        EXPECT_EQ(s.status, 400) << uri;
        EXPECT_NE(s.body.find("id=\"erro_pedido\""), std::string::npos) << uri << "\n" << s.body;
    }
    // A GET never deletes, even without a device in the way.
    EXPECT_EQ(get("/dados?delete=1").status, 200);
    EXPECT_EQ(contar_sql("SELECT COUNT(*) FROM evento WHERE tipo = 0"), kLeiturasDoDia + 3);
}

} // namespace
