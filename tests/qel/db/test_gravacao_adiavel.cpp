// The device controller's writer: rows the database refuses wait in memory,
// in order and bounded, and reach the database when it takes rows again.
// The database is real; a mapper over it refuses writes on demand, with the
// errors SQLite gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "equipamento_fixture.hpp"
#include "mapper_que_falha.hpp"
#include "qel/db/model/gravacao_adiavel.hpp"

using namespace QEL::DB;
using namespace QEL::DB::Model;
using namespace QEL::UPS::Types;

namespace {

using qeltest::reading;

using qeltest::CHEIO;
using qeltest::MapperQueFalha;

const char* const ERRO_IO = "Some kind of disk I/O error occurred";

class GravacaoAdiavelTest : public qeltest::EquipamentoTest {
protected:
    // Without a quiet period unless a case asks for one: the return of the
    // database is told as soon as nothing waits.
    GravacaoAdiavel nova(std::size_t capacidade = GravacaoAdiavel::CAPACIDADE_PADRAO,
                         std::chrono::seconds carencia = std::chrono::seconds(0)) {
        return GravacaoAdiavel(
            falho_, [this](const std::string& texto) { avisos_.push_back(texto); }, capacidade, carencia,
            [this] { return agora_; });
    }

    std::vector<int> tipos() {
        std::vector<int> out;
        auto st = connection_->create_statement("SELECT tipo FROM evento ORDER BY id");
        while (st.step()) out.push_back(std::any_cast<int>(st.columns()[std::size_t(0)].value));
        return out;
    }

    std::vector<double> tensoes() {
        std::vector<double> out;
        auto st = connection_->create_statement("SELECT tensao_entrada FROM evento WHERE tipo = 0 ORDER BY id");
        while (st.step()) out.push_back(std::any_cast<double>(st.columns()[std::size_t(0)].value));
        return out;
    }

    int avisos_com(const std::string& inicio) const {
        int n = 0;
        for (const std::string& a : avisos_) n += a.rfind(inicio, 0) == 0;
        return n;
    }

    MapperQueFalha falho_{*connection_};
    std::vector<std::string> avisos_;
    std::chrono::steady_clock::time_point agora_{};
};

} // namespace

TEST_F(GravacaoAdiavelTest, RefusedRowsWaitInOrderAndAreWrittenWhenSpaceReturns) {
    GravacaoAdiavel gravacao = nova();
    falho_.falha = CHEIO;
    equipamento_.registrar_evento(gravacao, reading(220.0));
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    // Alternating readings: every one closes the run before it and opens
    // its own, so each is a row (and each close a write-back).
    for (int i = 0; i < 50; ++i) equipamento_.registrar_evento(gravacao, reading(i % 2 ? 240.0 : 220.0));
    equipamento_.registrar_evento(gravacao, REDE_OK);
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_EQ(gravacao.pendentes(), 52u);
    // The run advanced in memory all the same.
    EXPECT_EQ(equipamento_.contagem_efetivo, 1);
    EXPECT_DOUBLE_EQ(equipamento_.evento_efetivo.tensao_entrada.value(), 240.0);
    ASSERT_EQ(avisos_.size(), 1u) << "one report per cause, not per row";
    EXPECT_EQ(avisos_[0],
              "banco de dados cheio, gravação adiada: SQLite: Insertion failed because database is full. Libere "
              "espaço no disco do diretório de dados; os registros ficam em memória (até 10000) e são gravados "
              "assim que houver espaço.");

    falho_.falha.reset();
    EXPECT_TRUE(gravacao.tentar_pendentes());
    std::vector<int> esperados = {DADO, FALHA_REDE};
    esperados.insert(esperados.end(), 49, DADO);
    esperados.push_back(REDE_OK);
    EXPECT_EQ(tipos(), esperados);
    // The first run held 220 twice; its row carries the run's values, once.
    const std::vector<double> t = tensoes();
    ASSERT_EQ(t.size(), 50u);
    EXPECT_DOUBLE_EQ(t[0], 220.0);
    EXPECT_DOUBLE_EQ(t[1], 240.0);
    ASSERT_EQ(avisos_.size(), 2u);
    EXPECT_EQ(avisos_[1], "gravação no banco de dados restabelecida: 52 registros adiados gravados.");
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT mensagem FROM log")),
              "Grava\xe7\xe3o no banco de dados adiada (SQLite: Insertion failed because database is full): 52 "
              "registros gravados com atraso, 0 descartados.");
    EXPECT_EQ(gravacao.pendentes(), 0u);
}

TEST_F(GravacaoAdiavelTest, EachCauseIsReportedOncePerOutage) {
    GravacaoAdiavel gravacao = nova();
    struct Passo {
        std::optional<std::string> falha;
        int linhas;
        int avisos_depois;
    };
    const Passo passos[] = {
        {std::string(CHEIO), 20, 1},   // the first failure is told
        {std::string(ERRO_IO), 20, 2}, // another cause is told too
        {std::string(CHEIO), 20, 2},   // the first again: already told
        {std::nullopt, 1, 3},          // back: told once, all written
        {std::string(CHEIO), 5, 4},    // a new outage is news again
    };
    int escritas = 0;
    for (const Passo& p : passos) {
        falho_.falha = p.falha;
        for (int i = 0; i < p.linhas; ++i) equipamento_.registrar_evento(gravacao, FALHA_REDE);
        escritas += p.linhas;
        EXPECT_EQ(static_cast<int>(avisos_.size()), p.avisos_depois) << "after " << escritas << " rows";
    }
    EXPECT_EQ(avisos_com("banco de dados cheio, gravação adiada: SQLite: " + std::string(CHEIO)), 2);
    EXPECT_EQ(avisos_com("falha ao gravar no banco de dados, gravação adiada: SQLite: " + std::string(ERRO_IO) +
                         ". Verifique o disco e as permissões do diretório de dados"),
              1);
    EXPECT_EQ(avisos_com("gravação no banco de dados restabelecida: 61 registros adiados gravados."), 1);
    EXPECT_EQ(count_rows("evento"), 61);
    EXPECT_EQ(gravacao.pendentes(), 5u);
}

// A nearly full disk lets some writes through between failures (the
// write-ahead log reuses its space after a checkpoint). That is one outage,
// told once, and its end is told only after a quiet minute or at stop.
TEST_F(GravacaoAdiavelTest, AFlappingDiskIsOneOutageToldOnce) {
    GravacaoAdiavel gravacao = nova(GravacaoAdiavel::CAPACIDADE_PADRAO, std::chrono::seconds(60));
    const auto restabelecidas = [&] { return avisos_com("gravação no banco de dados restabelecida"); };
    for (int ciclo = 0; ciclo < 5; ++ciclo) {
        falho_.falha = std::string(CHEIO);
        equipamento_.registrar_evento(gravacao, FALHA_REDE);
        agora_ += std::chrono::seconds(10);
        falho_.falha.reset();
        equipamento_.registrar_evento(gravacao, REDE_OK);
        EXPECT_EQ(gravacao.pendentes(), 0u) << "cycle " << ciclo;
        EXPECT_TRUE(gravacao.em_falha()) << "cycle " << ciclo;
    }
    EXPECT_EQ(avisos_com("banco de dados cheio, gravação adiada"), 1);
    EXPECT_EQ(restabelecidas(), 0);

    // The last failure came 10 s before the loop ended.
    agora_ += std::chrono::seconds(49);
    EXPECT_TRUE(gravacao.tentar_pendentes());
    EXPECT_EQ(restabelecidas(), 0) << "the quiet period has not passed";
    agora_ += std::chrono::seconds(1);
    EXPECT_TRUE(gravacao.tentar_pendentes());
    EXPECT_EQ(restabelecidas(), 1);
    EXPECT_FALSE(gravacao.em_falha());
    EXPECT_TRUE(gravacao.tentar_pendentes());
    EXPECT_EQ(restabelecidas(), 1);
    EXPECT_EQ(count_rows("evento"), 10);
    EXPECT_EQ(count_rows("log"), 1);
}

TEST_F(GravacaoAdiavelTest, AStopEndsTheQuietPeriodAndTellsTheReturn) {
    GravacaoAdiavel gravacao = nova(GravacaoAdiavel::CAPACIDADE_PADRAO, std::chrono::seconds(60));
    falho_.falha = std::string(CHEIO);
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    falho_.falha.reset();
    equipamento_.registrar_evento(gravacao, REDE_OK);
    EXPECT_EQ(avisos_com("gravação no banco de dados restabelecida"), 0);
    EXPECT_EQ(gravacao.encerrar(), 0u);
    EXPECT_EQ(avisos_com("gravação no banco de dados restabelecida: 2 registros adiados gravados."), 1);
}

TEST_F(GravacaoAdiavelTest, TheNextRowWritesThoseWaitingFirst) {
    GravacaoAdiavel gravacao = nova();
    falho_.falha = CHEIO;
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    equipamento_.registrar_evento(gravacao, BATERIA_BAIXA);
    falho_.falha.reset();
    equipamento_.registrar_evento(gravacao, REDE_OK);
    EXPECT_EQ(tipos(), (std::vector<int>{FALHA_REDE, BATERIA_BAIXA, REDE_OK}));
    EXPECT_EQ(gravacao.pendentes(), 0u);
}

// A run whose row is still waiting when it closes: the waiting row takes the
// run's final values; no second row appears.
TEST_F(GravacaoAdiavelTest, RunClosedWhileItsRowWaitsIsStoredOnceWithItsAverages) {
    GravacaoAdiavel gravacao = nova();
    falho_.falha = CHEIO;
    equipamento_.registrar_evento(gravacao, reading(220.0));
    equipamento_.registrar_evento(gravacao, reading(222.0));
    equipamento_.registrar_evento(gravacao, reading(240.0));
    EXPECT_TRUE(equipamento_.evento_efetivo.id.is_null());
    falho_.falha.reset();
    gravacao.tentar_pendentes();
    EXPECT_EQ(tensoes(), (std::vector<double>{221.0, 240.0}));
    // The open run's row got its id from the queue: its write-back finds it.
    equipamento_.registrar_evento(gravacao, reading(244.0));
    equipamento_.flush_evento_efetivo(gravacao);
    EXPECT_EQ(tensoes(), (std::vector<double>{221.0, 242.0}));
}

// Written from the queue, then closed with the database working: the
// write-back goes over the row the queue stored.
TEST_F(GravacaoAdiavelTest, RunWrittenFromTheQueueIsWrittenBackOverItsRow) {
    GravacaoAdiavel gravacao = nova();
    falho_.falha = CHEIO;
    equipamento_.registrar_evento(gravacao, reading(220.0));
    falho_.falha.reset();
    ASSERT_TRUE(gravacao.tentar_pendentes());
    equipamento_.registrar_evento(gravacao, reading(222.0));
    equipamento_.registrar_evento(gravacao, reading(240.0));
    EXPECT_EQ(tensoes(), (std::vector<double>{221.0, 240.0}));
    EXPECT_EQ(tipos(), (std::vector<int>{DADO, DADO}));
}

// The rows of one reading in a batch: one transaction, the run written back
// over its own row, the new run's id known afterwards.
TEST_F(GravacaoAdiavelTest, ABatchIsOneTransaction) {
    GravacaoAdiavel gravacao = nova();
    equipamento_.registrar_evento(gravacao, reading(220.0));
    equipamento_.registrar_evento(gravacao, reading(222.0));
    std::vector<std::string> sql;
    falho_.set_statement_observer([&](const std::string& texto) { sql.push_back(texto.substr(0, 6)); });
    gravacao.abrir_lote();
    equipamento_.registrar_evento(gravacao, reading(240.0)); // closes the run, opens one
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    EXPECT_TRUE(sql.empty()) << "nothing is written before the batch closes";
    EXPECT_TRUE(gravacao.fechar_lote());
    falho_.set_statement_observer(nullptr);
    EXPECT_EQ(sql, (std::vector<std::string>{"BEGIN", "UPDATE", "INSERT", "INSERT", "COMMIT"}));
    EXPECT_EQ(tensoes(), (std::vector<double>{221.0, 240.0}));
    EXPECT_EQ(tipos(), (std::vector<int>{DADO, DADO, FALHA_REDE}));
    ASSERT_TRUE(gravacao.id_execucao().has_value());
    EXPECT_EQ(std::any_cast<int>(cell("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND tensao_entrada = 240 AND id = " +
                                      std::to_string(*gravacao.id_execucao()))),
              1);
    EXPECT_EQ(gravacao.pendentes(), 0u);
}

// A batch the database refuses is rolled back whole and waits; written
// later, its rows keep their order and the run is not stored twice.
TEST_F(GravacaoAdiavelTest, ARefusedBatchWaitsWholeAndIsWrittenOnce) {
    GravacaoAdiavel gravacao = nova();
    equipamento_.registrar_evento(gravacao, reading(220.0));
    gravacao.abrir_lote();
    equipamento_.registrar_evento(gravacao, reading(240.0));
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    // The run's write-back and the new run's INSERT go through; the event's
    // INSERT fails, so the transaction is rolled back whole.
    falho_.falha = CHEIO;
    falho_.escritas_antes_da_falha = 2;
    EXPECT_FALSE(gravacao.fechar_lote());
    EXPECT_EQ(gravacao.pendentes(), 3u);
    EXPECT_EQ(tipos(), (std::vector<int>{DADO})) << "nothing of the batch may stay";
    EXPECT_FALSE(gravacao.id_execucao().has_value());
    EXPECT_EQ(avisos_com("banco de dados cheio, gravação adiada"), 1);

    falho_.falha.reset();
    gravacao.abrir_lote();
    equipamento_.registrar_evento(gravacao, reading(241.0)); // folds into the waiting run
    EXPECT_TRUE(gravacao.fechar_lote());
    equipamento_.registrar_evento(gravacao, reading(200.0)); // closes it
    EXPECT_EQ(tipos(), (std::vector<int>{DADO, DADO, FALHA_REDE, DADO}));
    EXPECT_EQ(tensoes(), (std::vector<double>{220.0, 240.5, 200.0}));
}

// What goes when the queue is full: plain readings first, the newest run's
// row and event rows last.
struct CapacidadeCase {
    const char* name;
    std::size_t capacidade;
    // 'D' a reading that opens a new run (each differs from the last),
    // otherwise the event type.
    std::vector<int> linhas;
    std::vector<int> gravadas;
    std::uint64_t descartadas;
};

void PrintTo(const CapacidadeCase& c, std::ostream* os) { *os << c.name; }

class CapacidadeTest : public GravacaoAdiavelTest, public ::testing::WithParamInterface<CapacidadeCase> {};

constexpr int D = -1;

TEST_P(CapacidadeTest, DropsPlainReadingsBeforeEvents) {
    const CapacidadeCase& c = GetParam();
    GravacaoAdiavel gravacao = nova(c.capacidade);
    falho_.falha = CHEIO;
    double tensao = 200.0;
    for (int linha : c.linhas) {
        if (linha == D)
            equipamento_.registrar_evento(gravacao, reading(tensao += 20.0));
        else
            equipamento_.registrar_evento(gravacao, static_cast<TipoEvento>(linha));
    }
    EXPECT_EQ(gravacao.descartadas(), c.descartadas);
    EXPECT_EQ(avisos_com("fila de gravação cheia"), c.descartadas > 0 ? 1 : 0);
    falho_.falha.reset();
    ASSERT_TRUE(gravacao.tentar_pendentes());
    std::vector<int> gravadas;
    for (int tipo : c.gravadas) gravadas.push_back(tipo == D ? DADO : tipo);
    EXPECT_EQ(tipos(), gravadas);
    std::string restabelecida = "gravação no banco de dados restabelecida: " + std::to_string(c.gravadas.size()) +
                                " registros adiados gravados";
    if (c.descartadas > 0)
        restabelecida += ", " + std::to_string(c.descartadas) + " descartados por falta de espaço na fila";
    EXPECT_EQ(avisos_com(restabelecida + "."), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CapacidadeTest,
    ::testing::Values(
        // Room for all: nothing dropped.
        CapacidadeCase{"room", 4, {FALHA_REDE, D, REDE_OK, D}, {FALHA_REDE, D, REDE_OK, D}, 0},
        // The oldest reading makes room for the newest run's row (each
        // reading also closes the run before it: its write-back joins that
        // run's waiting row, it takes no room).
        CapacidadeCase{"oldest_reading_goes", 3, {FALHA_REDE, D, REDE_OK, D}, {FALHA_REDE, REDE_OK, D}, 1},
        CapacidadeCase{"readings_go_one_by_one", 3, {D, D, D, D, FALHA_REDE}, {D, D, FALHA_REDE}, 2},
        // Only events: the oldest event makes room.
        CapacidadeCase{"oldest_event_goes", 2, {FALHA_REDE, BATERIA_BAIXA, REDE_OK}, {BATERIA_BAIXA, REDE_OK}, 1},
        // The newest run's row stays; an event goes instead.
        CapacidadeCase{"run_row_stays", 2, {D, FALHA_REDE, REDE_OK}, {D, REDE_OK}, 1}),
    [](const ::testing::TestParamInfo<CapacidadeCase>& info) { return std::string(info.param.name); });

TEST_F(GravacaoAdiavelTest, StopWithTheDatabaseStillFullSaysHowManyRowsAreLost) {
    {
        GravacaoAdiavel gravacao = nova();
        falho_.falha = CHEIO;
        equipamento_.registrar_evento(gravacao, FALHA_REDE);
        equipamento_.registrar_evento(gravacao, REDE_OK);
        EXPECT_EQ(gravacao.encerrar(), 2u);
    }
    EXPECT_EQ(count_rows("evento"), 0);
    ASSERT_EQ(avisos_.size(), 2u);
    EXPECT_EQ(avisos_[1],
              "encerrando com 2 registros que o banco de dados não aceitou (SQLite: Insertion failed because database "
              "is full); eles se perderam. Libere espaço no disco do diretório de dados antes de reiniciar o "
              "servidor.");
}

TEST_F(GravacaoAdiavelTest, StopAfterSpaceReturnedWritesEverything) {
    GravacaoAdiavel gravacao = nova();
    falho_.falha = CHEIO;
    equipamento_.registrar_evento(gravacao, FALHA_REDE);
    falho_.falha.reset();
    EXPECT_EQ(gravacao.encerrar(), 0u);
    EXPECT_EQ(tipos(), std::vector<int>{FALHA_REDE});
}

// A delete of the data rows through the server's connection (the history
// page) takes the open run's row; it is back at the next look, without
// waiting for the run to close, and an event that took its id is left alone.
TEST_F(GravacaoAdiavelTest, OpenRunRowComesBackAfterADeleteAndNoStatementWhileNothingChanged) {
    GravacaoAdiavel gravacao = nova();
    equipamento_.registrar_evento(gravacao, reading(220.0));
    const int run = equipamento_.evento_efetivo.id.value();
    gravacao.conferir_execucao(equipamento_.evento_efetivo);
    statements_.clear();
    equipamento_.registrar_evento(gravacao, reading(222.0)); // merged: no statement
    gravacao.conferir_execucao(equipamento_.evento_efetivo);
    EXPECT_TRUE(statements_.empty()) << statements_.front();

    setup_sql("DELETE FROM evento WHERE tipo = 0");
    equipamento_.registrar_evento(gravacao, FALHA_COMUNICACAO);
    ASSERT_EQ(integer(run, "tipo"), FALHA_COMUNICACAO);
    gravacao.conferir_execucao(equipamento_.evento_efetivo);
    EXPECT_EQ(tipos(), (std::vector<int>{FALHA_COMUNICACAO, DADO}));
    EXPECT_EQ(integer(run, "tipo"), FALHA_COMUNICACAO);
    EXPECT_NE(equipamento_.evento_efetivo.id.value(), run);
    EXPECT_DOUBLE_EQ(real(equipamento_.evento_efetivo.id.value(), "tensao_entrada"), 221.0);
}

// The status page loads the device through the open run's row: that works
// whether the row was stored at once or is still waiting.
TEST_F(GravacaoAdiavelTest, TheOpenRunLoadsItsDeviceWhetherStoredOrWaiting) {
    GravacaoAdiavel gravacao = nova();
    for (bool cheio : {false, true}) {
        SCOPED_TRACE(cheio ? "waiting" : "stored");
        falho_.falha = cheio ? std::optional<std::string>(CHEIO) : std::nullopt;
        Equipamento equipamento = equipamento_;
        equipamento.registrar_evento(gravacao, reading(cheio ? 240.0 : 220.0));
        Evento copia = equipamento.evento_efetivo;
        ASSERT_NO_THROW(copia.equipamento_id.load());
        EXPECT_EQ(copia.equipamento_id->id.value(), equipamento_.id.value());
    }
}
