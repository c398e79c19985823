// The device controller driven with packets built from payload bytes, on a
// real migrated database.
#include "qel/ups/controller.hpp"

#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include "../../db/mapper_fixture.hpp"
#include "../../db/mapper_que_falha.hpp"
#include "support/process.hpp"
#include "support/banco_migrado.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace QEL::UPS;
using namespace QEL::UPS::Types;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::PacoteDados;
using QEL::UPS::Protocol::PacoteDados10;
using QEL::UPS::Protocol::PacoteDados20;
using QEL::UPS::Protocol::PacoteResposta;
using QEL::UPS::Protocol::PacoteResposta10;
using QEL::UPS::Protocol::PacoteResposta20;

namespace {

// Generation-20 response: model code, board version, under-voltage 120 V
// threshold (the setting the tests change), battery count.
PacoteResposta20 resposta(int codigo = 1, int placa = 3, int subtensao_120v = 96, int baterias = 2)
{
    // Only the model code, board version, battery count and threshold vary. Note that in the bytes
    // the battery count comes before the threshold, unlike the parameter order. Every other byte
    // is fixed, so two calls with the same arguments build identical packets, which the
    // repeated-response tests rely on.
    return PacoteResposta20(Bytes{'S', std::uint8_t(codigo), std::uint8_t(placa), 0x11, 0x00, std::uint8_t(baterias),
                                  std::uint8_t(subtensao_120v), 140, 180, 250, 115, 220, 0x3B, 0x32});
}

// Flag bits the tests set in a data packet: the mains-failure bit leads to FALHA_REDE events, and
// the low-battery bit to BATERIA_BAIXA.
constexpr std::uint8_t REDE_EM_FALHA = 0x04;
constexpr std::uint8_t BATERIA_BAIXA_BIT = 0x02;

// Flag bit that leads to QUEDA_ABRUPTA_REDE events.
constexpr std::uint8_t QUEDA_ABRUPTA_BIT = 0x08;

// The fields of a generation-20 data packet, as the UPS sends them: volts,
// tenths of a volt for the battery, percent, degrees, twentieths of an
// ampere, and the flag byte.
struct Leitura20 {
    int entrada = 220;
    int bateria = 0x88; // 13.6 V
    int carga = 50;
    int minima = 210;
    int maxima = 230;
    int saida = 127;
    int temperatura = 30;
    // Twentieths of an ampere: 20 / 20 = 1.0 A, which the recent-series test reads back as
    // corrente_carregador. Likewise bateria 0x88 = 136 tenths gives 13.6.
    int corrente = 20;
    std::uint8_t flags = 0x00;

    // The four 16-bit fields (entrada, minima, maxima, saida) go low byte first, and the packet
    // ends with three zero bytes. Single-byte fields are cast to uint8_t, so values up to 255 pass
    // unchanged; the table's 251, 253 and 255 all fit.
    PacoteDados20 pacote() const
    {
        const auto lo = [](int v) { return std::uint8_t(v & 0xFF); };
        // For example, 301 gives low 0x2D and high 0x01, and 65535 gives 0xFF twice. Values above
        // 65535 would lose their upper bits.
        const auto hi = [](int v) { return std::uint8_t(v >> 8); };
        return PacoteDados20(Bytes{'D', lo(entrada), hi(entrada), std::uint8_t(bateria), std::uint8_t(carga),
                                   lo(minima), hi(minima), lo(maxima), hi(maxima), lo(saida), hi(saida),
                                   std::uint8_t(temperatura), std::uint8_t(corrente), flags, 0, 0, 0});
    }
};

// Generation-20 data packet with that input voltage and flag byte.
PacoteDados20 dados(int tensao = 220, std::uint8_t flags = 0x00)
{
    // Every other field keeps its Leitura20 default, so readings built here differ only in input
    // voltage and flags.
    Leitura20 l;
    l.entrada = tensao;
    l.flags = flags;
    return l.pacote();
}

class ControllerTest : public qeltest::MapperTest {
protected:
    // Migrates the database and builds the controller on mapper_. Every evento_signal is recorded
    // as a (device id, type) pair. statements_ is cleared last, so each test starts with an empty
    // statement log.
    ControllerTest()
    {
        qeltest::migrar(*connection_);
        controller_ = std::make_unique<Controller>(mapper_);
        controller_->evento_signal.connect([this](const Controller::Equipamento& e, TipoEvento tipo) {
            signalled_.emplace_back(e.id.value(), tipo);
        });
        statements_.clear();
    }

    // Types of the rows of evento, in insertion order.
    std::vector<int> tipos()
    {
        std::vector<int> out;
        // ORDER BY id gives insertion order for the rows these tests write.
        auto st = connection_->create_statement("SELECT tipo FROM evento ORDER BY id");
        while (st.step())
            out.push_back(std::any_cast<int>(st.columns()[std::size_t(0)].value));
        return out;
    }

    std::vector<TipoEvento> signalled_tipos() const
    {
        std::vector<TipoEvento> out;
        for (const auto& s : signalled_)
            out.push_back(s.second);
        return out;
    }

    // Each reads one value through cell; the any_cast must match the stored type exactly, double
    // for real and int for integer.
    double real(const std::string& sql) { return std::any_cast<double>(cell(sql)); }
    int integer(const std::string& sql) { return std::any_cast<int>(cell(sql)); }

    // The device handle converts to false while no device is identified.
    bool connected() { return static_cast<bool>(controller_->equipamento_atual()); }

    // States are compared by address, because each is reached through its instance() and the test
    // expects one object per state.
    bool in(const Controller::State& state) const { return &controller_->state() == &state; }

    std::unique_ptr<Controller> controller_;
    std::vector<std::pair<int, TipoEvento>> signalled_;
};

} // namespace

TEST_F(ControllerTest, StartsWithoutDevice)
{
    // A fresh controller waits for a response, and its device handle is empty.
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    auto atual = controller_->equipamento_atual();
    EXPECT_FALSE(atual);
    try {
        atual.check_connected();
        ADD_FAILURE() << "no exception";
    } catch (const Protocol::Exception& e) {
        EXPECT_STREQ(e.what(), "Equipamento nao conectado");
    }
    // Even dereferencing the empty handle throws Protocol::Exception.
    EXPECT_THROW((void)atual->id, Protocol::Exception);
}

TEST_F(ControllerTest, FirstResponseIdentifiesTheDevice)
{
    // Model code 13, board version 3.
    controller_->handle_pacote_resposta(resposta(13, 3));
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    EXPECT_EQ(tipos(), std::vector<int>{COMUNICACAO_INICIADA});
    ASSERT_EQ(signalled_tipos(), std::vector<TipoEvento>{COMUNICACAO_INICIADA});
    EXPECT_TRUE(in(Controller::WaitDados::instance()));

    auto atual = controller_->equipamento_atual();
    ASSERT_TRUE(atual);
    EXPECT_NO_THROW(atual.check_connected());
    // The signal names the same device whose row was just created.
    EXPECT_EQ(signalled_[0].first, atual->id.value());
    EXPECT_EQ(atual->versao_placa.value(), 3);
    EXPECT_EQ(atual->quantidade_baterias.value(), 2);
    EXPECT_EQ(atual->modelo_id->codigo.value(), 13);
    EXPECT_DOUBLE_EQ(atual->configuracao_equipamento_id->subtensao_120v.value(), 96.0);
    // The device row and the configuration row point at each other, and the event row points at
    // both.
    const int config = atual->configuracao_equipamento_id.foreign_key().value();
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM equipamento"), config);
    EXPECT_EQ(integer("SELECT equipamento_id FROM configuracao_equipamento"), atual->id.value());
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM evento"), config);
    EXPECT_EQ(integer("SELECT equipamento_id FROM evento"), atual->id.value());
}

TEST_F(ControllerTest, InitEquipamentoReportsANewConfigurationOnce)
{
    // Returns true only when it stored a new configuration: first call true, identical packet
    // false, threshold 97 true. The device row stays one throughout.
    EXPECT_TRUE(controller_->init_equipamento(resposta()));
    EXPECT_FALSE(controller_->init_equipamento(resposta()));
    EXPECT_TRUE(controller_->init_equipamento(resposta(1, 3, 97)));
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(count_rows("configuracao_equipamento"), 2);
    // No event is the business of init_equipamento.
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_TRUE(signalled_.empty());
}

TEST_F(ControllerTest, SecondIdenticalResponseStoresNothing)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    // The device object's address is kept, to prove below that a repeated response keeps the same
    // object.
    const Controller::Equipamento* before = &*controller_->equipamento_atual();
    signalled_.clear();
    statements_.clear();

    controller_->handle_pacote_resposta(resposta());
    // rfind with position 0 is a prefix test: an identical response may only read.
    for (const std::string& sql : statements_)
        EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    EXPECT_TRUE(signalled_.empty());
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO}));
    // Same device object, so its open run goes on.
    EXPECT_EQ(&*controller_->equipamento_atual(), before);
    controller_->handle_pacote_dados(dados(221));
    EXPECT_EQ(count_rows("evento"), 2);
    // 220 and 221 are close enough to merge, so the run now counts two readings without a new row.
    EXPECT_EQ(controller_->equipamento_atual()->contagem_efetivo, 2);
}

TEST_F(ControllerTest, ChangedThresholdWhileDataFlows)
{
    controller_->handle_pacote_resposta(resposta(1, 3, 96));
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(221));
    // The run's row, the only tipo 0 row at this point.
    const int run = integer("SELECT id FROM evento WHERE tipo = 0");
    const int old_config = controller_->equipamento_atual()->configuracao_equipamento_id.foreign_key().value();

    controller_->handle_pacote_resposta(resposta(1, 3, 100));
    EXPECT_EQ(count_rows("configuracao_equipamento"), 2);
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, CONFIGURACAO_ALTERADA}));
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, CONFIGURACAO_ALTERADA}));
    // The open run was written back before the configuration changed.
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE id = " + std::to_string(run)), 220.5);

    auto atual = controller_->equipamento_atual();
    const int new_config = atual->configuracao_equipamento_id.foreign_key().value();
    EXPECT_NE(new_config, old_config);
    EXPECT_DOUBLE_EQ(atual->configuracao_equipamento_id->subtensao_120v.value(), 100.0);
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM equipamento"), new_config);
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM evento WHERE tipo = 4"), new_config);
    // The new configuration starts a new run, so no readings are counted yet.
    EXPECT_EQ(atual->contagem_efetivo, 0);
}

TEST_F(ControllerTest, NewConfigurationStartsANewRunWithoutChangeEvents)
{
    controller_->handle_pacote_resposta(resposta(1, 3, 96));
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_resposta(resposta(1, 3, 100));
    signalled_.clear();
    // Mains fails on the first reading of the new run: it becomes the
    // reference, so no change is reported.
    controller_->handle_pacote_dados(dados(220, REDE_EM_FALHA));
    EXPECT_TRUE(signalled_.empty());
    const int new_config = controller_->equipamento_atual()->configuracao_equipamento_id.foreign_key().value();
    // The newest row carries the new configuration's id.
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM evento ORDER BY id DESC LIMIT 1"), new_config);
}

TEST_F(ControllerTest, DataBeforeTheFirstResponseIsIgnored)
{
    // With no identified device, data, timeout and close are all ignored: no rows, no signals, no
    // state change.
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_timeout();
    controller_->handle_connection_closed();
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_EQ(count_rows("equipamento"), 0);
    EXPECT_TRUE(signalled_.empty());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
}

TEST_F(ControllerTest, TimeoutDropsTheDevice)
{
    controller_->handle_pacote_resposta(resposta());
    // The id is read before the timeout, because afterwards the handle is empty.
    const int id = controller_->equipamento_atual()->id.value();
    controller_->handle_timeout();
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
    ASSERT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
    // The communication-failure signal names the device that was dropped.
    EXPECT_EQ(signalled_[1].first, id);
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    auto atual = controller_->equipamento_atual();
    EXPECT_FALSE(atual);
    try {
        atual.check_connected();
        ADD_FAILURE() << "no exception";
    } catch (const Protocol::Exception& e) {
        EXPECT_STREQ(e.what(), "Equipamento nao conectado");
    }
}

TEST_F(ControllerTest, ReconnectionRecordsCommunicationStartedAgain)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_timeout();
    controller_->handle_pacote_resposta(resposta(1, 3, 96, 4)); // battery count differs
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO, COMUNICACAO_INICIADA}));
    // Same model and board, so the stored device and configuration rows are found again instead of
    // added.
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    // The stored row wins over the packet.
    EXPECT_EQ(controller_->equipamento_atual()->quantidade_baterias.value(), 2);
}

TEST_F(ControllerTest, ConnectionClosedDropsTheDevice)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_connection_closed();
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, COMUNICACAO_FINALIZADA}));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, COMUNICACAO_FINALIZADA}));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
}

TEST_F(ControllerTest, UnknownModelCodeTakesTheGenericModel)
{
    controller_->handle_pacote_resposta(resposta(14));
    auto atual = controller_->equipamento_atual();
    ASSERT_TRUE(atual);
    EXPECT_TRUE(atual->modelo_id->codigo.is_null());
    EXPECT_EQ(atual->modelo_id->descricao.value(), "(Nobreak QEL)");
    EXPECT_EQ(integer("SELECT modelo_id FROM equipamento"),
              integer("SELECT id FROM modelo WHERE codigo IS NULL"));
}

TEST_F(ControllerTest, DevicesAreToldApartByModelAndBoard)
{
    // The pairs (1,3), (1,4) and (2,3) are three devices; (1,4) seen again reuses its row, so the
    // count stays 3.
    controller_->handle_pacote_resposta(resposta(1, 3));
    controller_->handle_timeout();
    controller_->handle_pacote_resposta(resposta(1, 4));
    controller_->handle_timeout();
    controller_->handle_pacote_resposta(resposta(2, 3));
    EXPECT_EQ(count_rows("equipamento"), 3);
    controller_->handle_timeout();
    controller_->handle_pacote_resposta(resposta(1, 4));
    EXPECT_EQ(count_rows("equipamento"), 3);
}

// A generation-10 UPS reports no board version; it is still recognised on
// its next connection instead of being stored again.
TEST_F(ControllerTest, Generation10DeviceIsRecognisedAgain)
{
    // A generation-10 response; the device it identifies keeps a null board version, checked at
    // the end.
    const PacoteResposta10 r(Bytes{'S', 5, 0, 0, 2, 0x03});
    controller_->handle_pacote_resposta(r);
    controller_->handle_pacote_dados(PacoteDados10(Bytes{'D', 120, 0x88, 50, 110, 130, 120, 0, 0x00}));
    controller_->handle_timeout();
    controller_->handle_pacote_resposta(r);
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, FALHA_COMUNICACAO, COMUNICACAO_INICIADA}));
    EXPECT_TRUE(controller_->equipamento_atual()->versao_placa.is_null());
}

TEST_F(ControllerTest, MainsFailureAndReturn)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(220, REDE_EM_FALHA));
    controller_->handle_pacote_dados(dados(220, REDE_EM_FALHA));
    controller_->handle_pacote_dados(dados(220));
    // Trace: 220 clear opens a run (DADO). The failure bit opens a new run (DADO) and then
    // FALHA_REDE. A second failing reading merges and writes no row. Clear again opens a run
    // (DADO), then REDE_OK. So each change of flags writes its new run's row before the event row.
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, FALHA_REDE, DADO, REDE_OK}));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_REDE, REDE_OK}));
}

TEST_F(ControllerTest, SimultaneousChangesAreStoredAndSignalledInOrder)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    signalled_.clear();
    controller_->handle_pacote_dados(dados(220, REDE_EM_FALHA | BATERIA_BAIXA_BIT));
    // Both bits rise in one reading: low battery is signalled and stored before mains failure, and
    // the rows come in the same order.
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{BATERIA_BAIXA, FALHA_REDE}));
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, BATERIA_BAIXA, FALHA_REDE}));
}

// An open run's averages reach the database when the link times out or
// stops: the data row shows the average, not only the run's first reading.
struct DropCase {
    const char* name;
    // Pointer to a Controller member taking no arguments: handle_timeout or
    // handle_connection_closed.
    void (Controller::*handler)();
    TipoEvento tipo;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class ControllerDropTest : public ControllerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ControllerDropTest, FlushesTheOpenRun)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(222));
    controller_->handle_pacote_dados(dados(224));
    const std::string run = std::to_string(integer("SELECT id FROM evento WHERE tipo = 0"));
    // After three readings the row still holds the first reading. The average lives in memory
    // until a flush.
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE id = " + run), 220.0);
    statements_.clear();

    ((*controller_).*GetParam().handler)();

    // 222 = (220 + 222 + 224) / 3, written back by the drop.
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE id = " + run), 222.0);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, GetParam().tipo}));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, GetParam().tipo}));
    EXPECT_FALSE(connected());
    // The event row first, then the run's UPDATE.
    std::vector<std::string> writes;
    // Keeps only writes; an INSERT is cut at " (" so only its table is compared, while the UPDATE
    // is compared whole.
    for (const std::string& sql : statements_)
        if (sql.rfind("SELECT", 0) != 0)
            writes.push_back(sql.rfind("INSERT", 0) == 0 ? sql.substr(0, sql.find(" (")) : sql);
    // The UPDATE's WHERE also checks tipo and created_at against guard values, so it touches the
    // run's row only while that row is unchanged.
    EXPECT_EQ(writes, (std::vector<std::string>{"INSERT INTO evento",
                                                "UPDATE evento SET created_at = :created_at, tipo = :tipo, "
                                                "tensao_entrada = :tensao_entrada, tensao_saida = :tensao_saida, "
                                                "tensao_entrada_nominal = :tensao_entrada_nominal, "
                                                "tensao_saida_nominal = :tensao_saida_nominal, "
                                                "tensao_entrada_minima = :tensao_entrada_minima, "
                                                "tensao_entrada_maxima = :tensao_entrada_maxima, "
                                                "temperatura = :temperatura, "
                                                "corrente_carregador = :corrente_carregador, "
                                                "tensao_bateria = :tensao_bateria, carga = :carga, "
                                                "potencia_excessiva = :potencia_excessiva, "
                                                "modo_inversor = :modo_inversor, bateria_baixa = :bateria_baixa, "
                                                "rede_em_falha = :rede_em_falha, "
                                                "queda_abrupta_rede = :queda_abrupta_rede, "
                                                "bypass_ativo = :bypass_ativo, "
                                                "carregador_ativo = :carregador_ativo, "
                                                "equipamento_id = :equipamento_id, "
                                                "configuracao_equipamento_id = :configuracao_equipamento_id "
                                                "WHERE id = " +
                                                    run +
                                                    " AND (tipo = :guarda_tipo AND created_at = :guarda_created_at)"}));

    // Back: a new object with no open run; the first reading opens a new row.
    controller_->handle_pacote_resposta(resposta());
    // After reconnecting, the first reading opens a second data row instead of joining the earlier
    // run.
    controller_->handle_pacote_dados(dados(222));
    EXPECT_EQ(count_rows("evento WHERE tipo = 0"), 2);
}

INSTANTIATE_TEST_SUITE_P(Drops, ControllerDropTest,
                         ::testing::Values(DropCase{"timeout", &Controller::handle_timeout, FALHA_COMUNICACAO},
                                           DropCase{"connection_closed", &Controller::handle_connection_closed,
                                                    COMUNICACAO_FINALIZADA}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ResetWithoutRunWritesNothing)
{
    controller_->handle_pacote_resposta(resposta());
    statements_.clear();
    // Without an open run, reset issues no SQL at all and still drops the device.
    controller_->reset();
    EXPECT_TRUE(statements_.empty());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
}

TEST_F(ControllerTest, FailingIdentificationLeavesTheStateAlone)
{
    // With the configuration table gone, identification's write fails. The exception reaches the
    // caller, and no state, row or signal changes.
    setup_sql("DROP TABLE configuracao_equipamento");
    EXPECT_ANY_THROW(controller_->handle_pacote_resposta(resposta()));
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    EXPECT_FALSE(connected());
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_TRUE(signalled_.empty());
}

// The event happened whatever the database says: the state moves on, the
// signal is raised, and the row waits for the database.
TEST_F(ControllerTest, FailingEventWriteStillAdvancesAndSignals)
{
    controller_->handle_pacote_resposta(resposta());
    // The table is dropped after identification, so the timeout's event insert fails.
    // handle_timeout catches it, logs it and keeps one pending write.
    setup_sql("DROP TABLE evento");
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(controller_->handle_timeout());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    EXPECT_FALSE(connected());
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
    EXPECT_EQ(controller_->gravacoes_pendentes(), 1u);
    EXPECT_NE(err.find("Controller: falha ao gravar no banco de dados, gravação adiada: SQLite: SQL error or "
                       "missing database."),
              std::string::npos)
        << err;
}

// A failed write-back must not keep a device whose link is gone.
TEST_F(ControllerTest, FailingFlushStillDropsTheDevice)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    // Event INSERTs still work, the run's UPDATE fails.
    setup_sql("CREATE TRIGGER no_update BEFORE UPDATE ON evento BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
    EXPECT_NO_THROW(controller_->handle_timeout());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
}

TEST_F(ControllerTest, HandleHoldsTheMutexWhileItLives)
{
    controller_->handle_pacote_resposta(resposta());
    std::atomic<bool> done{false};
    std::thread writer;
    {
        // The handle holds the controller's mutex, so the writer thread blocks in
        // handle_pacote_dados until this handle and its copy are destroyed at the closing brace.
        auto atual = controller_->equipamento_atual();
        writer = std::thread([&] {
            controller_->handle_pacote_dados(dados(220));
            done = true;
        });
        // After 200 ms the writer must still be waiting, and its data row not yet written.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done);
        EXPECT_EQ(count_rows("evento"), 1);
        // Copies share the lock: one more copy, then both go.
        auto copia = atual;
        EXPECT_EQ(&*copia, &*atual);
    }
    writer.join();
    EXPECT_TRUE(done);
    // Once the handles are gone the writer's reading is stored: two rows.
    EXPECT_EQ(count_rows("evento"), 2);
}

TEST_F(ControllerTest, ListenersRunInConnectionOrder)
{
    std::vector<std::string> calls;
    // These slots are connected after the fixture's, and run in the order they were connected: a
    // then b.
    controller_->evento_signal.connect([&](const Controller::Equipamento&, TipoEvento) { calls.push_back("a"); });
    controller_->evento_signal.connect([&](const Controller::Equipamento&, TipoEvento) { calls.push_back("b"); });
    controller_->handle_pacote_resposta(resposta());
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

// The four signals of a packet I/O interface, as the engine and the port
// finder expose them.
struct FakePacketIO {
    // Stands in for a real link: Controller::connect is handed this type, and the test fires its
    // signals directly.
    boost::signals2::signal<void()> timeout_signal;
    boost::signals2::signal<void()> connection_closed_signal;
    boost::signals2::signal<void(const PacoteDados&)> pacote_dados_signal;
    boost::signals2::signal<void(const PacoteResposta&)> pacote_resposta_signal;
};

TEST_F(ControllerTest, ConnectedHandlersEndWithTheController)
{
    FakePacketIO io;
    // Each signal reaches the matching handler. The sequence writes the same rows as calling the
    // handlers directly.
    controller_->connect(io);
    io.pacote_resposta_signal(resposta());
    io.pacote_dados_signal(dados(220));
    io.pacote_dados_signal(dados(222));
    io.timeout_signal();
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, FALHA_COMUNICACAO}));
    io.pacote_resposta_signal(resposta());
    io.connection_closed_signal();
    EXPECT_EQ(tipos().back(), COMUNICACAO_FINALIZADA);

    // Once the controller is destroyed, emitting writes nothing, and every signal has no slots
    // left, so the connections end with the controller.
    controller_.reset();
    const int rows = count_rows("evento");
    io.pacote_resposta_signal(resposta());
    io.pacote_dados_signal(dados(220));
    io.timeout_signal();
    io.connection_closed_signal();
    EXPECT_EQ(count_rows("evento"), rows);
    EXPECT_EQ(io.timeout_signal.num_slots(), 0u);
    EXPECT_EQ(io.connection_closed_signal.num_slots(), 0u);
    EXPECT_EQ(io.pacote_dados_signal.num_slots(), 0u);
    EXPECT_EQ(io.pacote_resposta_signal.num_slots(), 0u);
}

// The delete of the data rows (the history page's "delete=1") while a run
// is open: SQLite hands the deleted run row's id to the next event row; the
// run's write-back must not overwrite it, and the run is stored anew.
TEST_P(ControllerDropTest, AfterADeleteOfTheDataRowsEveryEventSurvives)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(222));
    const int run = integer("SELECT id FROM evento WHERE tipo = 0");
    // Deletes the open run's row behind the controller's back.
    mapper_.execute("DELETE FROM evento WHERE tipo = 0");

    ((*controller_).*GetParam().handler)();

    // Without AUTOINCREMENT, SQLite gives a new row the largest rowid plus one. Deleting the
    // highest row therefore lets the event reuse the run's id, which makes the guarded write-back
    // matter.
    EXPECT_EQ(integer("SELECT tipo FROM evento WHERE id = " + std::to_string(run)), GetParam().tipo)
        << "the event did not take the deleted row's id: the case shows nothing";
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, GetParam().tipo, DADO}));
    // The run is stored again as a new row, with 221 = (220 + 222) / 2.
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE tipo = 0"), 221.0);
    // The event row at the reused id has no input voltage, so the run's UPDATE did not overwrite
    // it.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM evento WHERE id = " + std::to_string(run) + " AND tensao_entrada IS NULL"),
              1);
}

TEST_F(ControllerTest, OpenRunReappearsAtTheNextReadingAfterADelete)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    mapper_.execute("DELETE FROM evento WHERE tipo = 0");
    EXPECT_EQ(count_rows("evento WHERE tipo = 0"), 0);
    controller_->handle_pacote_dados(dados(222)); // merged into the open run
    EXPECT_EQ(count_rows("evento WHERE tipo = 0"), 1);
    // 221 is the average of 220 and 222, so the re-created row holds the whole run.
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE tipo = 0"), 221.0);
    // The first reading after a write looks once (the write was ours, but
    // telling ours from others' would leave a gap); then nothing.
    controller_->handle_pacote_dados(dados(221));
    statements_.clear();
    // From the second merged reading on, merging issues no SQL at all.
    controller_->handle_pacote_dados(dados(221));
    controller_->handle_pacote_dados(dados(222));
    for (const std::string& sql : statements_)
        ADD_FAILURE() << "a merged reading with nothing deleted issued: " << sql;
}

// A full disk while mains fails: the state and the signal move on at once;
// the rows wait and the retry thread stores them in order once there is
// room, without any further packet.
TEST_F(ControllerTest, DiskFullDoesNotHoldTheDeviceBack)
{
    // The failing mapper wraps the same connection and fails writes on demand. The controller gets
    // a 50 ms duration, and the test later waits up to 5 s for the pending writes to drain.
    qeltest::MapperQueFalha falho(*connection_);
    auto controller = std::make_unique<Controller>(falho, std::chrono::milliseconds(50));
    std::vector<TipoEvento> sinais;
    controller->evento_signal.connect([&](const Controller::Equipamento&, TipoEvento t) { sinais.push_back(t); });
    controller->handle_pacote_resposta(resposta());
    controller->handle_pacote_dados(dados(220));

    // From here every write fails as a full database.
    falho.falha = qeltest::CHEIO;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        controller->handle_pacote_dados(dados(220, REDE_EM_FALHA));
    // The in-memory state follows the readings even though nothing was stored.
    EXPECT_TRUE(static_cast<bool>(controller->equipamento_atual()->evento_efetivo.rede_em_falha));
    for (int i = 0; i < 2; ++i)
        controller->handle_pacote_dados(dados(220));
    EXPECT_EQ(sinais, (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_REDE, REDE_OK}));
    // Only the rows written before the failure are in the database.
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO}));
    EXPECT_GT(controller->gravacoes_pendentes(), 0u);

    falho.falha.reset();
    // Clearing the failure lets the deferred rows drain without any new packet.
    EXPECT_TRUE(qeltest::wait_for([&] { return controller->gravacoes_pendentes() == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, FALHA_REDE, DADO, REDE_OK}));
    // The return of the database is told after a quiet minute, or at the
    // latest when the controller stops.
    controller.reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The three failing readings were merged into one stored run.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM evento WHERE tipo = 0 AND rede_em_falha = 1"), 1);
    // Counts occurrences of a text in the captured log: both the full-database message and the
    // recovery message must appear exactly once.
    const auto vezes = [&](const std::string& texto) {
        int n = 0;
        for (auto at = err.find(texto); at != std::string::npos; at = err.find(texto, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(vezes("Controller: banco de dados cheio, gravação adiada: SQLite: Insertion failed because database "
                    "is full."),
              1)
        << err;
    EXPECT_EQ(vezes("Controller: gravação no banco de dados restabelecida: 5 registros adiados gravados."), 1) << err;
}

// An abrupt mains drop is one event when it begins, however many readings
// show it; it counts again only after it ended.
TEST_F(ControllerTest, AbruptDropIsRecordedOncePerOnset)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    // Flag sequence drop, drop, drop, clear, clear, drop, drop: two onsets give two events.
    // Repeated drop readings merge into their run.
    for (std::uint8_t flags : {QUEDA_ABRUPTA_BIT, QUEDA_ABRUPTA_BIT, QUEDA_ABRUPTA_BIT, std::uint8_t(0),
                               std::uint8_t(0), QUEDA_ABRUPTA_BIT, QUEDA_ABRUPTA_BIT})
        controller_->handle_pacote_dados(dados(220, flags));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, QUEDA_ABRUPTA_REDE, QUEDA_ABRUPTA_REDE}));
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, QUEDA_ABRUPTA_REDE, DADO, DADO,
                                         QUEDA_ABRUPTA_REDE}));
}

// Readings no UPS can give (line noise that passed the checksum): not stored,
// not compared, counted by reason and reported once per reason.
struct RejeicaoCase {
    const char* name;
    Leitura20 leitura;
    MotivoRejeicao motivo;
    // The column name expected in the log line for the refused reading.
    const char* campo;
};

void PrintTo(const RejeicaoCase& c, std::ostream* os) { *os << c.name; }

Leitura20 com(int Leitura20::*campo, int valor)
{
    Leitura20 l;
    // Sets the one field through a pointer to a data member, leaving the others at their defaults.
    l.*campo = valor;
    // Mains failure and low battery too: a refused reading raises nothing.
    l.flags = REDE_EM_FALHA | BATERIA_BAIXA_BIT;
    return l;
}

class ControllerRejeicaoTest : public ControllerTest, public ::testing::WithParamInterface<RejeicaoCase> {};

TEST_P(ControllerRejeicaoTest, ImplausibleReadingIsRefusedAndCounted)
{
    const RejeicaoCase& c = GetParam();
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    statements_.clear();
    signalled_.clear();

    ::testing::internal::CaptureStderr();
    // The same implausible reading twice: counted twice, but reported only once.
    controller_->handle_pacote_dados(c.leitura.pacote());
    controller_->handle_pacote_dados(c.leitura.pacote());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(statements_.empty()) << statements_.front();
    EXPECT_TRUE(signalled_.empty());
    // Every other reason must stay at zero.
    for (std::size_t i = 0; i < MOTIVOS_REJEICAO; ++i) {
        const auto motivo = static_cast<MotivoRejeicao>(i);
        EXPECT_EQ(controller_->rejeicoes(motivo), motivo == c.motivo ? 2u : 0u) << motivo_rejeicao_text(motivo);
    }
    // The report must be the first thing on stderr, and "Controller:" must not appear again after
    // it.
    EXPECT_EQ(err.find("Controller: leitura descartada: " + std::string(c.campo) + " = "), 0u) << err;
    EXPECT_EQ(err.find("Controller:", 1), std::string::npos) << "reported twice: " << err;
    // The run goes on as if the reading never came.
    controller_->handle_pacote_dados(dados(221));
    // Only 220 and 221 are in the run; the refused readings left it untouched.
    EXPECT_EQ(controller_->equipamento_atual()->contagem_efetivo, 2);
    EXPECT_TRUE(signalled_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerRejeicaoTest,
    ::testing::Values(RejeicaoCase{"entrada_60207", com(&Leitura20::entrada, 60207), MotivoRejeicao::TensaoEntrada,
                                   "tensao_entrada"},
                      RejeicaoCase{"entrada_301", com(&Leitura20::entrada, 301), MotivoRejeicao::TensaoEntrada,
                                   "tensao_entrada"},
                      RejeicaoCase{"maxima_65535", com(&Leitura20::maxima, 65535), MotivoRejeicao::TensaoEntrada,
                                   "tensao_entrada_maxima"},
                      RejeicaoCase{"saida_400", com(&Leitura20::saida, 400), MotivoRejeicao::TensaoSaida,
                                   "tensao_saida"},
                      RejeicaoCase{"carga_251", com(&Leitura20::carga, 251), MotivoRejeicao::Carga, "carga"},
                      RejeicaoCase{"temperatura_253", com(&Leitura20::temperatura, 253),
                                   MotivoRejeicao::Temperatura, "temperatura"},
                      RejeicaoCase{"bateria_25_5", com(&Leitura20::bateria, 255), MotivoRejeicao::TensaoBateria,
                                   "tensao_bateria"}),
    [](const ::testing::TestParamInfo<RejeicaoCase>& info) { return std::string(info.param.name); });

// A generation-10 data packet cannot come from a generation-20 UPS.
TEST_F(ControllerTest, DataOfTheOtherGenerationIsRefused)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    ::testing::internal::CaptureStderr();
    // A generation-10 packet for a generation-20 device is refused under Geracao: no row, and the
    // run count stays at one.
    controller_->handle_pacote_dados(PacoteDados10(Bytes{'D', 120, 0x88, 50, 110, 130, 120, 0, 0x04}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller_->rejeicoes(MotivoRejeicao::Geracao), 1u);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO}));
    EXPECT_EQ(controller_->equipamento_atual()->contagem_efetivo, 1);
    EXPECT_NE(err.find("pacote de dados da geração 10 de protocolo, mas o nobreak identificado fala a geração 20"),
              std::string::npos)
        << err;
}

// --- The recent series the charts draw ------------------------------------

namespace {

// The current device's recent readings, as the chart feed reads them.
std::vector<LeituraSegundo> recentes(Controller& controller)
{
    using namespace boost::posix_time;
    // Reads the current device's series over a window of one hour either side of local time now.
    auto atual = controller.equipamento_atual();
    const ptime agora = second_clock::local_time();
    return atual.serie_recente().janela(atual->id.value(), agora - hours(1), agora + hours(1));
}

} // namespace

TEST_F(ControllerTest, RecentSeriesHoldsEachAcceptedReadingNotTheRunsAverage)
{
    controller_->handle_pacote_resposta(resposta());
    EXPECT_TRUE(recentes(*controller_).empty());
    // Two readings of one run (within 5 %), then a refused one.
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(224));
    ::testing::internal::CaptureStderr();
    controller_->handle_pacote_dados(com(&Leitura20::entrada, 301).pacote());
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(count_rows("evento WHERE tipo = 0"), 1);
    // The run keeps the average, 222 from 220 and 224, while the series keeps each accepted
    // reading as sent.
    EXPECT_DOUBLE_EQ(controller_->equipamento_atual()->evento_efetivo.tensao_entrada.value(), 222);
    const auto serie = recentes(*controller_);
    // One second or two, depending on whether the clock ticked between the
    // readings; the newest is the last reading taken, as the UPS sent it.
    ASSERT_FALSE(serie.empty());
    ASSERT_LE(serie.size(), 2u);
    EXPECT_DOUBLE_EQ(serie.back().tensao_entrada, 224);
    EXPECT_DOUBLE_EQ(serie.back().tensao_bateria, 13.6);
    EXPECT_DOUBLE_EQ(serie.back().carga, 50);
    EXPECT_DOUBLE_EQ(serie.back().tensao_saida, 127);
    EXPECT_DOUBLE_EQ(serie.back().temperatura, 30);
    // 20 twentieths of an ampere.
    EXPECT_DOUBLE_EQ(serie.back().corrente_carregador, 1.0);
    if (serie.size() == 2) {
        EXPECT_DOUBLE_EQ(serie.front().tensao_entrada, 220);
    }
}

TEST_F(ControllerTest, RecentSeriesBelongsToTheCurrentDevice)
{
    // Each case drops or changes the device, reconnects the same UPS if it was dropped, and checks
    // whether the series survived; only a new configuration keeps it.
    const struct {
        const char* nome;
        std::function<void(Controller&)> depois;
        bool mantida;
    } casos[] = {
        {"silence drops the device", [](Controller& c) { c.handle_timeout(); }, false},
        {"a closed line drops the device", [](Controller& c) { c.handle_connection_closed(); }, false},
        {"another UPS on the line", [](Controller& c) { c.handle_pacote_resposta(resposta(2, 3)); }, false},
        // Same UPS, new settings: its readings go on.
        {"a new configuration", [](Controller& c) { c.handle_pacote_resposta(resposta(1, 3, 100)); }, true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // reset clears the previous case's device, so each case starts unidentified.
        controller_->reset();
        controller_->handle_pacote_resposta(resposta());
        controller_->handle_pacote_dados(dados(221));
        ASSERT_FALSE(recentes(*controller_).empty());
        caso.depois(*controller_);
        if (!controller_->equipamento_atual())
            controller_->handle_pacote_resposta(resposta()); // the same UPS again
        EXPECT_EQ(recentes(*controller_).empty(), !caso.mantida);
    }
    // Without a device there is no series to read.
    controller_->reset();
    // serie_recente on an empty handle throws instead of returning an empty series.
    EXPECT_THROW(controller_->equipamento_atual().serie_recente(), Protocol::Exception);
}
