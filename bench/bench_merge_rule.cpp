// The rule that folds readings into data rows, on a real migrated database
// file: readings per second when every reading merges into the open run (no
// database access), when every Nth reading closes the run (an UPDATE of the
// old row and an INSERT of the new one), the state-change check alone, and
// the controller's whole handling of a data packet that merges.
#include <benchmark/benchmark.h>

#include "support/equipamento_gravado.hpp"
#include "support/temp_dir.hpp"
#include "qel/db/mapper/or_mapper.hpp"
#include "qel/db/migrator.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

#include <any>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Connection = Torvi::DB::Adapters::SQLite::Connection;
using QEL::DB::Migrator;
using QEL::DB::ORMapper;
using QEL::DB::Model::Equipamento;
using QEL::DB::Model::Evento;
using QEL::UPS::Protocol::Bytes;

// A migrated database file with one stored UPS and its configuration, which
// is what a run needs before its first row can be stored.
class StoredDevice {
public:
    StoredDevice() : connection_(dir_.file("bench.dat")), mapper_(connection_)
    {
        Migrator::migrate(connection_);
        equipamento_ = qeltest::gravar_equipamento(mapper_).equipamento;
    }

    ORMapper<Connection>& mapper() { return mapper_; }
    Equipamento& equipamento() { return equipamento_; }

    int count(const std::string& sql)
    {
        auto statement = connection_.create_statement(sql);
        if (!statement.step())
            return -1;
        return std::any_cast<int>(statement.columns()[std::size_t(0)].value);
    }

    int data_rows() { return count("SELECT COUNT(*) FROM evento WHERE tipo = 0"); }

private:
    qeltest::TempDir dir_;
    Connection connection_;
    ORMapper<Connection> mapper_;
    Equipamento equipamento_;
};

// A generation-20 style reading around `tensao_entrada`; `k` varies the
// measurements by at most about 2 %, so readings of one base stay within the
// 5 % band of each other, while bases 220 and 260 stay more than 5 % apart.
Evento reading(double tensao_entrada, int k, bool rede_em_falha = false)
{
    const double d = (k % 5 - 2) * 0.01; // -2 % .. +2 %
    Evento e;
    e.tensao_entrada = tensao_entrada * (1 + d);
    e.tensao_saida = 120.0 * (1 - d / 2);
    e.tensao_entrada_nominal = 220.0;
    e.tensao_saida_nominal = 120.0;
    e.tensao_entrada_minima = (tensao_entrada - 2) * (1 + d);
    e.tensao_entrada_maxima = (tensao_entrada + 2) * (1 + d);
    e.temperatura = 30.0;
    e.corrente_carregador = 1.0 * (1 + d);
    e.tensao_bateria = 13.6 * (1 - d);
    e.carga = 50.0 * (1 + d);
    e.potencia_excessiva = false;
    e.modo_inversor = false;
    e.bateria_baixa = false;
    e.rede_em_falha = rede_em_falha;
    e.queda_abrupta_rede = false;
    e.bypass_ativo = false;
    e.carregador_ativo = true;
    return e;
}

std::vector<Evento> readings(double tensao_entrada)
{
    std::vector<Evento> out;
    for (int k = 0; k < 64; ++k)
        out.push_back(reading(tensao_entrada, k));
    return out;
}

// Every reading merges into the open run: running averages in memory only.
void BM_RegistrarEventoMerge(benchmark::State& state)
{
    StoredDevice db;
    const std::vector<Evento> band = readings(220.0);
    db.equipamento().registrar_evento(db.mapper(), band[0]); // opens the run (INSERT)
    const int rows_before = db.data_rows();
    std::size_t i = 0;
    for (auto _ : state) {
        db.equipamento().registrar_evento(db.mapper(), band[i++ & 63]);
    }
    if (db.equipamento().contagem_efetivo != 1 + static_cast<int>(state.iterations()) ||
        db.data_rows() != rows_before)
        state.SkipWithError("a reading within the band did not merge into the open run");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RegistrarEventoMerge);

// The band switches between 220 V and 260 V every N readings, so every Nth
// reading closes the run (UPDATE) and opens the next one (INSERT); the other
// readings merge. Timed in wall-clock time: the writes wait for the disk.
void BM_RegistrarEventoCloseEveryN(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    StoredDevice db;
    const std::vector<Evento> low = readings(220.0);
    const std::vector<Evento> high = readings(260.0);
    db.equipamento().registrar_evento(db.mapper(), low[0]);
    const int rows_before = db.data_rows();
    std::int64_t i = 0;
    for (auto _ : state) {
        const bool in_high = (i / n) % 2 == 1;
        db.equipamento().registrar_evento(db.mapper(), (in_high ? high : low)[static_cast<std::size_t>(i & 63)]);
        ++i;
    }
    const std::int64_t closes = i > 0 ? (i - 1) / n : 0;
    if (db.data_rows() - rows_before != closes)
        state.SkipWithError("the number of runs closed is not the number of band switches");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["closes"] = benchmark::Counter(static_cast<double>(closes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegistrarEventoCloseEveryN)->ArgName("N")->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// find_changes alone, against an open run: Arg 0 a reading without change,
// Arg 1 a reading whose mains-failure flag begins (one change, type 6).
void BM_FindChanges(benchmark::State& state)
{
    const bool change = state.range(0) != 0;
    StoredDevice db;
    db.equipamento().registrar_evento(db.mapper(), reading(220.0, 0));
    const Evento r = reading(220.0, 1, change);
    const std::size_t expected = change ? 1 : 0;
    if (db.equipamento().find_changes(r).size() != expected) {
        state.SkipWithError("find_changes did not give the expected number of changes");
        return;
    }
    for (auto _ : state) {
        auto changes = db.equipamento().find_changes(r);
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindChanges)->ArgName("change")->Arg(0)->Arg(1);

// The controller's whole handling of a generation-20 data packet that merges:
// decoding, the lock, find_changes and the merge.
void BM_ControllerDadosMerge(benchmark::State& state)
{
    StoredDevice db;
    QEL::UPS::Controller controller(db.mapper());
    int signalled = 0;
    controller.evento_signal.connect([&](const Equipamento&, QEL::UPS::Types::TipoEvento) { ++signalled; });
    controller.handle_pacote_resposta(QEL::UPS::Protocol::PacoteResposta20(
        Bytes{'S', 7, 1, 2, 0, 2, 96, 140, 180, 250, 115, 220, 0x3B, 50}));
    if (&controller.state() != &QEL::UPS::Controller::WaitDados::instance()) {
        state.SkipWithError("the response did not identify the device");
        return;
    }
    std::vector<QEL::UPS::Protocol::PacoteDados20> pacotes;
    for (std::uint8_t k = 0; k < 16; ++k) {
        const std::uint8_t tensao = static_cast<std::uint8_t>(216 + k % 8); // 216..223 V
        pacotes.emplace_back(Bytes{'D', tensao, 0, 136, static_cast<std::uint8_t>(49 + k % 3), 214, 0, 226, 0, 120, 0,
                                   30, 20, 0xB0, 0, 0, 0});
    }
    controller.handle_pacote_dados(pacotes[0]); // opens the run
    const int rows_before = db.data_rows();
    signalled = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        controller.handle_pacote_dados(pacotes[i++ & 15]);
    }
    if (signalled != 0 || db.data_rows() != rows_before)
        state.SkipWithError("a packet within the band wrote a row or raised an event");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ControllerDadosMerge);

} // namespace

BENCHMARK_MAIN();
