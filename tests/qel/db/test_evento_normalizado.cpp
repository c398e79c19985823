// The per-second series of data rows that the charts draw.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mapper_fixture.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "support/banco_migrado.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

// The chart's window: 120 seconds, both ends inclusive.
const ptime inicio = time_from_string("2024-02-05 13:00:00");
const ptime fim = inicio + seconds(119);

const char* const select_janela =
    "SELECT * FROM evento WHERE equipamento_id IN (SELECT id FROM equipamento) AND tipo = 0"
    " AND created_at >= :p_1 AND created_at <= :p_2 ORDER BY created_at, id";
const char* const select_anterior =
    "SELECT * FROM evento WHERE id IN (SELECT (SELECT e.id FROM evento e WHERE e.equipamento_id = q.id"
    " AND e.tipo = 0 AND e.created_at < :p ORDER BY e.created_at DESC LIMIT 1) FROM equipamento q)"
    " ORDER BY created_at DESC LIMIT 1";

class EventoNormalizadoTest : public qeltest::MapperTest {
protected:
    // Two devices, as after a UPS was replaced.
    EventoNormalizadoTest() {
        qeltest::migrar(*connection_);
        setup_sql("INSERT INTO equipamento (id) VALUES (1); INSERT INTO equipamento (id) VALUES (2);");
    }

    // Stores a row `offset` seconds after inicio; the row's tensao_entrada
    // is its offset, so each entry shows which row it points at.
    int store(long offset, int tipo = 0, int equipamento = 1) {
        Evento evento;
        evento.created_at = inicio + seconds(offset);
        evento.tipo = tipo;
        if (tipo == 0) evento.tensao_entrada = static_cast<double>(offset);
        evento.equipamento_id.set_foreign_key(equipamento);
        mapper_.dump(evento);
        return evento.id.value();
    }

    std::vector<std::string> selects() {
        std::vector<std::string> out;
        for (const std::string& s : statements_)
            if (s.rfind("SELECT", 0) == 0) out.push_back(s);
        return out;
    }

    EventoNormalizadoList series() {
        statements_.clear();
        return Equipamento().get_evento_normalizado_list(mapper_, inicio, fim);
    }
};

// Every series runs without gaps from its first entry to fim, each entry's
// second and offset agreeing, and its row being the latest data row at or
// before that second.
void expect_well_formed(const EventoNormalizadoList& list) {
    long offset = list.empty_count_at_beggining();
    for (const EventoNormalizado& e : list) {
        EXPECT_EQ(e.offset(), offset);
        EXPECT_EQ(e.momento(), inicio + seconds(offset));
        EXPECT_LE(e.evento().created_at.value(), e.momento());
        EXPECT_EQ(e.evento().tipo.value(), 0);
        ++offset;
    }
    EXPECT_EQ(offset, 120) << "filler plus entries must fill the window";
}

// Which row (by its created_at offset) is in force for each second, as runs
// [from, to] -> row offset.
struct Span {
    long from, to, row;
};

struct SeriesCase {
    const char* name;
    std::vector<std::pair<long, int>> rows; // (offset, tipo)
    long empty_count;
    std::vector<Span> spans;
    std::size_t queries;
};

class SeriesCases : public EventoNormalizadoTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesCases, FillsTheWindow) {
    const SeriesCase& c = GetParam();
    for (const auto& row : c.rows) store(row.first, row.second);

    const EventoNormalizadoList list = series();

    EXPECT_EQ(list.empty_count_at_beggining(), c.empty_count);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(120 - c.empty_count));
    expect_well_formed(list);
    for (const Span& span : c.spans)
        for (long s = span.from; s <= span.to; ++s)
            EXPECT_EQ(list.eventos_normalizados().at(static_cast<std::size_t>(s - c.empty_count))
                          .evento()
                          .tensao_entrada.value(),
                      static_cast<double>(span.row))
                << "second " << s;
    EXPECT_EQ(selects().size(), c.queries);
}

INSTANTIATE_TEST_SUITE_P(
    Window, SeriesCases,
    ::testing::Values(
        SeriesCase{"NoDataRows", {}, 120, {}, 2},
        SeriesCase{"OneOldRowFillsEverySecond", {{-3600, 0}}, 0, {{0, 119, -3600}}, 2},
        SeriesCase{"FirstRowLateNoneBefore", {{75, 0}}, 75, {{75, 119, 75}}, 2},
        SeriesCase{"RowExactlyAtStartNeedsNoEarlierRow", {{-50, 0}, {0, 0}, {60, 0}}, 0,
                   {{0, 59, 0}, {60, 119, 60}}, 1},
        SeriesCase{"OlderRowThenTwoInside", {{-30, 0}, {10, 0}, {20, 0}}, 0,
                   {{0, 9, -30}, {10, 19, 10}, {20, 119, 20}}, 2},
        SeriesCase{"OnlyTheLatestEarlierRowCounts", {{-90, 0}, {-40, 0}}, 0, {{0, 119, -40}}, 2},
        SeriesCase{"EventRowsNeverAppear", {{-100, 0}, {-5, 8}, {0, 2}, {50, 6}, {119, 1}}, 0,
                   {{0, 119, -100}}, 2},
        SeriesCase{"EventRowsOnlyIsNoData", {{-5, 8}, {30, 6}}, 120, {}, 2},
        SeriesCase{"RowAtEndCoversLastSecondOnly", {{-1, 0}, {119, 0}, {120, 0}, {500, 0}}, 0,
                   {{0, 118, -1}, {119, 119, 119}}, 2}),
    [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

TEST_F(EventoNormalizadoTest, QueriesAreTheWindowThenTheLastEarlierRow) {
    store(-10);
    store(5);
    const EventoNormalizadoList list = series();
    EXPECT_EQ(selects(), (std::vector<std::string>{select_janela, select_anterior}));
    // The earlier row comes first among the list's rows.
    ASSERT_EQ(list.eventos().size(), 2u);
    EXPECT_EQ(list.eventos()[0].created_at.value(), inicio - seconds(10));
    EXPECT_EQ(list.eventos()[1].created_at.value(), inicio + seconds(5));
}

TEST_F(EventoNormalizadoTest, RowsOfEveryDeviceAreUsed) {
    store(-10, 0, 1);
    store(40, 0, 2);
    const EventoNormalizadoList list = series();
    ASSERT_EQ(list.size(), 120u);
    EXPECT_EQ(list.eventos_normalizados()[39].evento().tensao_entrada.value(), -10.0);
    EXPECT_EQ(list.eventos_normalizados()[40].evento().tensao_entrada.value(), 40.0);
}

// The row in force at the window's start is the latest before it of any
// device, not the first device's.
TEST_F(EventoNormalizadoTest, LatestEarlierRowOfAnyDevice) {
    store(-90, 0, 2);
    store(-40, 0, 1);
    store(-60, 0, 2);
    const EventoNormalizadoList list = series();
    ASSERT_EQ(list.size(), 120u);
    EXPECT_EQ(list.eventos_normalizados()[0].evento().tensao_entrada.value(), -40.0);
}

// Whatever the size of the history, both queries are ranges of the index
// on (equipamento_id, tipo, created_at): neither walks the table or the
// whole index (the plan says SCAN for that).
TEST_F(EventoNormalizadoTest, QueriesAreIndexRanges) {
    store(-10);
    store(5);
    series();
    for (const std::string& select : selects()) {
        std::string plano;
        auto statement = connection_->create_statement("EXPLAIN QUERY PLAN " + select);
        while (statement.step()) plano += std::any_cast<std::string>(statement.columns()["detail"].value) + "\n";
        EXPECT_EQ(plano.find("SCAN evento"), std::string::npos) << select << "\n" << plano;
        EXPECT_EQ(plano.find("SCAN e "), std::string::npos) << select << "\n" << plano;
        EXPECT_NE(plano.find("INDEX ix_evento_equipamento_id_tipo_created_at (equipamento_id=? AND tipo=? AND created_at"),
                  std::string::npos)
            << select << "\n" << plano;
    }
}

TEST_F(EventoNormalizadoTest, TwoRowsInOneSecondHideTheEarlier) {
    store(-10);
    const int hidden = store(30);
    const int shown = store(30);
    const EventoNormalizadoList list = series();
    expect_well_formed(list);
    ASSERT_EQ(list.eventos().size(), 3u);
    // The later stored of the two is the one in force.
    EXPECT_EQ(list.eventos()[2].id.value(), shown);
    EXPECT_EQ(list.eventos()[1].id.value(), hidden);
    for (const EventoNormalizado& e : list) {
        EXPECT_NE(e.evento().id.value(), hidden);
        if (e.offset() >= 30) {
            EXPECT_EQ(e.evento().id.value(), shown);
        }
    }
}

TEST_F(EventoNormalizadoTest, EntriesPointIntoTheListsRows) {
    store(-10);
    store(60);
    const EventoNormalizadoList list = series();
    ASSERT_EQ(list.size(), 120u);
    // 120 entries share the two rows instead of copying them.
    EXPECT_EQ(&list.eventos_normalizados()[0].evento(), &list.eventos()[0]);
    EXPECT_EQ(&list.eventos_normalizados()[59].evento(), &list.eventos()[0]);
    EXPECT_EQ(&list.eventos_normalizados()[60].evento(), &list.eventos()[1]);
}

TEST_F(EventoNormalizadoTest, MovingKeepsEntriesValid) {
    store(-10);
    store(60);
    EventoNormalizadoList original = series();
    EventoNormalizadoList moved(std::move(original));
    EXPECT_EQ(&moved.eventos_normalizados()[119].evento(), &moved.eventos()[1]);
    EXPECT_EQ(moved.eventos_normalizados()[119].evento().tensao_entrada.value(), 60.0);
}

TEST_F(EventoNormalizadoTest, AssigningAnEntryLeavesTheRowsAlone) {
    store(-10);
    store(60);
    const EventoNormalizadoList list = series();
    EventoNormalizado first = list.eventos_normalizados()[0];
    const EventoNormalizado& last = list.eventos_normalizados()[119];
    first = last;
    EXPECT_EQ(&first.evento(), &last.evento());
    EXPECT_EQ(first.offset(), 119);
    EXPECT_EQ(first.momento(), fim);
    // Every other second of the old row still shows the old row.
    EXPECT_EQ(list.eventos()[0].tensao_entrada.value(), -10.0);
    EXPECT_EQ(list.eventos_normalizados()[1].evento().tensao_entrada.value(), -10.0);
}

TEST_F(EventoNormalizadoTest, RecalculatingGivesTheSameSeries) {
    store(-10);
    store(60);
    EventoNormalizadoList list = series();
    list.calc_eventos_normalizados();
    EXPECT_EQ(list.size(), 120u);
    expect_well_formed(list);
}

TEST_F(EventoNormalizadoTest, WindowLengthDecidesTheEmptyCount) {
    struct Case {
        ptime from, to;
        long empty;
    };
    const Case cases[] = {
        {inicio, inicio, 1},                  // one second
        {inicio, inicio + seconds(59), 60},   // a minute
        {inicio, inicio - seconds(1), 0},     // empty window
        {inicio, inicio - seconds(30), 0},    // reversed window
        {inicio, ptime(boost::posix_time::not_a_date_time), 0},
        {inicio, ptime(boost::posix_time::pos_infin), 0},
    };
    for (const Case& c : cases) {
        const EventoNormalizadoList list(mapper_, c.from, c.to);
        EXPECT_TRUE(list.empty()) << c.to;
        EXPECT_EQ(list.empty_count_at_beggining(), c.empty) << c.to;
    }
}

TEST_F(EventoNormalizadoTest, SpecialBoundsGiveNoEntries) {
    // With a row in the database, an open-ended window must not walk forever.
    store(-10);
    const EventoNormalizadoList list(mapper_, inicio, ptime(boost::posix_time::pos_infin));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.empty_count_at_beggining(), 0);
}

} // namespace
