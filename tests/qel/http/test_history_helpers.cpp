// The history pages' filters, paging arithmetic and escaping, the filters
// checked against a real database with the server's schema.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "qel/db/mapper/consultas.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/log.hpp"
#include "qel/http/handlers/historico.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "support/banco_migrado.hpp"

namespace {

namespace Historico = QEL::HTTP::Handlers::Historico;

// data_filtro turns dd/mm/yyyy, with day and month of one or two digits, into yyyymmdd, the prefix
// of the stored created_at text such as "20130201T000000". 29 February is accepted in 2012 and
// 2000.
TEST(HistoricoDataFiltro, AcceptsCalendarDatesInDayMonthYear) {
    struct Case {
        const char* texto;
        const char* esperado;
    } cases[] = {
        {"01/02/2013", "20130201"}, {"1/2/2013", "20130201"},   {"31/12/1999", "19991231"},
        {"29/02/2012", "20120229"}, {"29/02/2000", "20000229"}, {"10/11/2024", "20241110"},
    };
    for (const auto& c : cases) EXPECT_EQ(Historico::data_filtro(c.texto), c.esperado) << c.texto;
}

// Every case throws invalid_argument: 29/02 in 2013 and in 1900 (a century year that is not a leap
// year), day 31 in April, zero or too-large day and month, other separators, years of 2 or 5
// digits, a 3-digit day, surrounding spaces, a sign, and any trailing text, including a quoted SQL
// fragment.
TEST(HistoricoDataFiltro, RefusesAnythingElse) {
    const char* const cases[] = {
        "",           "29/02/2013", "29/02/1900", "31/04/2013",  "00/01/2013",  "01/00/2013",
        "01/13/2013", "32/01/2013", "2013-02-01", "01/02/13",    "01/02/20133", "001/02/2013",
        "01/02/2013 ", " 01/02/2013", "01/02/2013x", "01//2013", "01-02-2013", "+1/02/2013",
        "01/02/2013' OR '1'='1",
    };
    for (const char* texto : cases) EXPECT_THROW(Historico::data_filtro(texto), std::invalid_argument) << texto;
}

// The offset is (pagina - 1) * 20, so page 3 gives 40. Pages below 1, down to INT_MIN, give 0, and
// INT_MAX gives INT_MAX instead of overflowing the multiplication.
TEST(HistoricoPaginas, FirstRecordOfEachPage) {
    struct Case {
        int pagina, offset;
    } cases[] = {{1, 0}, {2, 20}, {3, 40}, {0, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(Historico::primeiro_registro(c.pagina), c.offset) << c.pagina;
}

// A field is quoted only when it holds ';', '"', LF or CR, and inner quotes are doubled: diz "oi"
// becomes "diz ""oi""". An empty field stays empty.
TEST(HistoricoTexto, CsvFieldQuotedOnlyWhenItWouldBreakTheLine) {
    struct Case {
        const char* texto;
        const char* esperado;
    } cases[] = {
        {"Cliente 10.0.0.2 desligado", "Cliente 10.0.0.2 desligado"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"diz \"oi\"", "\"diz \"\"oi\"\"\""},
        {"linha\noutra", "\"linha\noutra\""},
        {"cr\rlf", "\"cr\rlf\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Historico::campo_csv(c.texto), c.esperado) << c.texto;
}

// The filters' conditions against rows on both sides of the day boundaries.
class HistoricoCondicoes : public ::testing::Test {
protected:
    using Connection = Torvi::DB::Adapters::SQLite::Connection;

    // The file is migrated to the schema before rows are inserted. Device 1 gets five type-0 rows:
    // one second before 1 Feb 2013, its midnight, noon, its last second, and the next midnight.
    // Rows of types 6 and 8 serve the event filter.
    HistoricoCondicoes() : connection_(dir_.file("test.dat")), mapper_(connection_) {
        qeltest::migrar(connection_);
        connection_.execute(
            "INSERT INTO evento (created_at, equipamento_id, tipo) VALUES"
            " ('20130131T235959', 1, 0), ('20130201T000000', 1, 0), ('20130201T120000', 1, 0),"
            " ('20130201T235959', 1, 0), ('20130202T000000', 1, 0),"
            " ('20130201T120000', 2, 0),"  // another device
            " ('20130201T080000', 1, 6), ('20130201T090000', 1, 8), ('20130201T100000', 1, 8),"
            " ('20130201T090000', 2, 8);");
    }

    // Counting runs the condition's SQL with its bound parameters, so the dates are really
    // compared by the engine.
    int count(const QEL::DB::Conditions& c) { return mapper_.count_objects("evento", c); }

    // dir_ is declared first because members are built in declaration order and connection_ opens
    // a file inside it.
    qeltest::TempDir dir_;
    Connection connection_;
    QEL::DB::ORMapper<Connection> mapper_;
};

// 01/02 to 01/02 counts 3 rows (midnight, noon, 23:59:59). An open end adds 02/02 midnight (4), an
// open start adds 31/01 23:59:59 (4), and no dates gives all 5. An inverted range matches nothing
// instead of failing.
TEST_F(HistoricoCondicoes, DateRangesTakeWholeDays) {
    struct Case {
        const char* inicio;
        const char* fim;
        int linhas;
    } cases[] = {
        {"01/02/2013", "01/02/2013", 3}, {"1/2/2013", "1/2/2013", 3}, {"01/02/2013", "", 4},
        {"", "01/02/2013", 4},           {"", "", 5},                 {"31/01/2013", "02/02/2013", 5},
        {"02/02/2013", "01/02/2013", 0}, {"03/02/2013", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count(Historico::condicao_dados(1, c.inicio, c.fim)), c.linhas) << c.inicio << " - " << c.fim;
}

// Only the dates become named parameters, while the integer device id is written into the text.
// The end is an exclusive bound, which makes 01/02 to 01/02 cover the whole day. An empty date
// drops its clause, and an unreadable end date throws.
TEST_F(HistoricoCondicoes, DatesAreBoundNotPastedIntoTheSql) {
    const auto c = Historico::condicao_dados(7, "01/02/2013", "02/02/2013");
    EXPECT_EQ(c.make_where(),
              "equipamento_id = 7 AND tipo = 0 AND created_at >= :data_inicio AND created_at < :data_fim");
    EXPECT_EQ(Historico::condicao_dados(7, "", "").make_where(), "equipamento_id = 7 AND tipo = 0");
    EXPECT_THROW(Historico::condicao_dados(1, "01/02/2013", "amanha"), std::invalid_argument);
}

// An empty kind counts 3, the rows of types 6 and 8, not device 1's five type-0 rows. "+8" reads
// as 8. Letters, a trailing space, an appended statement and hex are refused.
TEST_F(HistoricoCondicoes, EventsOfOneKindOrOfEveryKind) {
    struct Case {
        const char* tipo;
        int linhas;
    } cases[] = {{"", 3}, {"8", 2}, {"+8", 2}, {"6", 1}, {"5", 0}};
    for (const auto& c : cases) EXPECT_EQ(count(Historico::condicao_eventos(1, c.tipo)), c.linhas) << c.tipo;
    EXPECT_EQ(Historico::condicao_eventos(1, "8").make_where(), "equipamento_id = 1 AND tipo = :tipo_evento");
    for (const char* tipo : {"x", "8 ", "8; DELETE FROM evento", "0x8"})
        EXPECT_THROW(Historico::condicao_eventos(1, tipo), std::invalid_argument) << tipo;
}

// Slices read one after another give every matching record exactly once, in
// the order of a single query, including ties of the timestamp and records
// without one; records added meanwhile stay out.
class HistoricoFatias : public HistoricoCondicoes {
protected:
    // Read-only connections, as the pages have them.
    HistoricoFatias() : consultas_(dir_.file("test.dat"), 2) {
        // Each SQL text the read-only Consultas runs is recorded, so the tests can inspect how the
        // slices are queried.
        consultas_.set_statement_observer([this](const std::string& sql) { consultas_sql_.push_back(sql); });
    }

    // `seguintes` defaults to `condicao` (no upper bound to drop).
    template <typename T>
    std::vector<int> ids(const QEL::DB::Conditions& condicao, std::size_t tamanho, int* fatias = nullptr,
                         const QEL::DB::Conditions* seguintes = nullptr) {
        // The first slice uses condicao and the later slices use seguintes. tamanho is the maximum
        // number of records per slice.
        Historico::Fatias<T> leitor(consultas_, condicao, seguintes ? *seguintes : condicao, tamanho);
        std::vector<int> out;
        std::vector<T> fatia;
        int n = 0;
        // proxima returns true while it fills fatia. The call that ends the loop leaves fatia
        // empty, as checked below.
        while (leitor.proxima(fatia)) {
            ++n;
            EXPECT_LE(fatia.size(), tamanho);
            for (const auto& r : fatia) out.push_back(r.id.value());
        }
        EXPECT_TRUE(fatia.empty());
        if (fatias) *fatias = n;
        return out;
    }

    template <typename T>
    std::vector<int> ids_de_uma_vez(const QEL::DB::Conditions& condicao) {
        std::vector<T> todos;
        // This is the reference order: newest first, with ties and NULL dates resolved by
        // descending id, in one query with no limit.
        mapper_.load(todos, condicao, QEL::DB::OrderBy("created_at DESC, id DESC"), QEL::DB::Limit());
        std::vector<int> out;
        for (const auto& r : todos) out.push_back(r.id.value());
        return out;
    }

    QEL::DB::Consultas consultas_;
    std::vector<std::string> consultas_sql_;
};

// After these inserts, device 1 has 11 type-0 rows: the 5 originals, three noon ties, two undated
// rows and one later row. Sizes 10, 11 and 12 sit on either side of that total.
TEST_F(HistoricoFatias, EveryRecordOnceInOrder) {
    connection_.execute(
        "INSERT INTO evento (created_at, equipamento_id, tipo) VALUES"
        " ('20130201T120000', 1, 0), ('20130201T120000', 1, 0), ('20130201T120000', 1, 0),"
        " (NULL, 1, 0), (NULL, 1, 0), ('20130301T000000', 1, 0), (NULL, 2, 0);");
    const auto todas = Historico::condicao_dados(1, "", "");
    const auto esperado = ids_de_uma_vez<QEL::DB::Model::Evento>(todas);
    ASSERT_EQ(esperado.size(), 11u);
    for (std::size_t tamanho : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 12u, 1000u})
        EXPECT_EQ(ids<QEL::DB::Model::Evento>(todas, tamanho), esperado) << "slices of " << tamanho;
    // 11 rows in slices of 3 come as 3+3+3+2, so there are 4 true returns.
    int fatias = 0;
    EXPECT_EQ(ids<QEL::DB::Model::Evento>(todas, 3, &fatias).size(), 11u);
    EXPECT_EQ(fatias, 4);

    // The later slices drop the upper bound, yet the one day still yields the same 6 rows: the
    // original 3 plus the three noon ties.
    const auto dia = Historico::condicao_dados(1, "01/02/2013", "01/02/2013");
    const auto desde_o_dia = Historico::condicao_dados(1, "01/02/2013", "");
    EXPECT_EQ(ids<QEL::DB::Model::Evento>(dia, 2, nullptr, &desde_o_dia), ids_de_uma_vez<QEL::DB::Model::Evento>(dia));
    EXPECT_EQ(ids<QEL::DB::Model::Evento>(dia, 2, nullptr, &desde_o_dia).size(), 6u);
    EXPECT_TRUE(ids<QEL::DB::Model::Evento>(Historico::condicao_dados(1, "01/01/2000", "01/01/2000"), 2).empty());

    // The log table is checked the same way, with two tied timestamps, an undated row and a later
    // one, in slices of 1.
    connection_.execute(
        "INSERT INTO log (created_at, mensagem) VALUES ('20130201T090000', 'a'), ('20130201T090000', 'b'),"
        " (NULL, 'c'), ('20130202T090000', 'd');");
    EXPECT_EQ(ids<QEL::DB::Model::Log>(QEL::DB::Conditions(), 1),
              ids_de_uma_vez<QEL::DB::Model::Log>(QEL::DB::Conditions()));
}

// Linear in the rows exported: only the first slice of a date-filtered export
// carries the range's upper bound. Were the later ones to carry it too, the
// engine would take it for its index range and walk down from the end of
// the range to the cursor on every slice.
TEST_F(HistoricoFatias, SlicesAfterTheFirstStartAtTheCursor) {
    // The range 31/01 to 02/02 holds 5 rows, which slices of 2 return as 2+2+1.
    const auto dia = Historico::condicao_dados(1, "31/01/2013", "02/02/2013");
    const auto desde_o_dia = Historico::condicao_dados(1, "31/01/2013", "");
    int fatias = 0;
    EXPECT_EQ(ids<QEL::DB::Model::Evento>(dia, 2, &fatias, &desde_o_dia).size(), 5u);
    EXPECT_EQ(fatias, 3);
    ASSERT_EQ(consultas_sql_.size(), 4u);  // three slices and the empty phase of undated rows
    // Only the first statement carries :data_fim and has no cursor. Each later one starts strictly
    // below the last (created_at, id) read and keeps only the lower bound.
    EXPECT_NE(consultas_sql_[0].find(":data_fim"), std::string::npos) << consultas_sql_[0];
    EXPECT_EQ(consultas_sql_[0].find(":fatia_"), std::string::npos) << consultas_sql_[0];
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(consultas_sql_[i].find(":data_fim"), std::string::npos) << consultas_sql_[i];
        EXPECT_NE(consultas_sql_[i].find("(created_at, id) < (:fatia_created_at, :fatia_id)"), std::string::npos)
            << consultas_sql_[i];
        EXPECT_NE(consultas_sql_[i].find(":data_inicio"), std::string::npos) << consultas_sql_[i];
    }
}

// Slices of 2 over device 1's five type-0 rows: the first slice begins with the newest, 02/02
// midnight.
TEST_F(HistoricoFatias, RecordsAddedDuringTheReadStayOut) {
    Historico::Fatias<QEL::DB::Model::Evento> leitor(consultas_, Historico::condicao_dados(1, "", ""),
                                                    Historico::condicao_dados(1, "", ""), 2);
    std::vector<QEL::DB::Model::Evento> fatia;
    ASSERT_TRUE(leitor.proxima(fatia));
    EXPECT_EQ(fatia[0].created_at.to_db_text(), "20130202T000000");
    // This row is newer than everything already read, and the remaining slices still list only the
    // three older original rows.
    connection_.execute("INSERT INTO evento (created_at, equipamento_id, tipo) VALUES ('20990101T000000', 1, 0);");
    std::vector<std::string> vistos;
    while (leitor.proxima(fatia))
        for (const auto& e : fatia) vistos.push_back(e.created_at.to_db_text());
    EXPECT_EQ(vistos, (std::vector<std::string>{"20130201T120000", "20130201T000000", "20130131T235959"}));
}

} // namespace
