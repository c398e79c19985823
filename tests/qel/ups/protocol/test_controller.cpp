// The device controller driven with packets built from payload bytes, on a
// real migrated database.
#include "qel/ups/controller.hpp"

#include "qel/db/migrator.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"

#include "../../db/mapper_fixture.hpp"

#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace QEL::UPS;
using namespace QEL::UPS::Types;
using QEL::DB::Migrator;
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
    return PacoteResposta20(Bytes{'S', std::uint8_t(codigo), std::uint8_t(placa), 0x11, 0x00, std::uint8_t(baterias),
                                  std::uint8_t(subtensao_120v), 140, 180, 250, 115, 220, 0x3B, 0x32});
}

constexpr std::uint8_t REDE_EM_FALHA = 0x04;
constexpr std::uint8_t BATERIA_BAIXA_BIT = 0x02;

// Generation-20 data packet with that input voltage and flag byte.
PacoteDados20 dados(int tensao = 220, std::uint8_t flags = 0x00)
{
    return PacoteDados20(Bytes{'D', std::uint8_t(tensao & 0xFF), std::uint8_t(tensao >> 8), 0x88, 50, 210, 0, 230, 0,
                               127, 0, 30, 20, flags, 0, 0, 0});
}

class ControllerTest : public qeltest::MapperTest {
protected:
    ControllerTest()
    {
        Migrator::migrate(*connection_);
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

    double real(const std::string& sql) { return std::any_cast<double>(cell(sql)); }
    int integer(const std::string& sql) { return std::any_cast<int>(cell(sql)); }

    bool connected() { return static_cast<bool>(controller_->equipamento_atual()); }

    bool in(const Controller::State& state) const { return &controller_->state() == &state; }

    std::unique_ptr<Controller> controller_;
    std::vector<std::pair<int, TipoEvento>> signalled_;
};

} // namespace

TEST_F(ControllerTest, StartsWithoutDevice)
{
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    auto atual = controller_->equipamento_atual();
    EXPECT_FALSE(atual);
    try {
        atual.check_connected();
        ADD_FAILURE() << "no exception";
    } catch (const Protocol::Exception& e) {
        EXPECT_STREQ(e.what(), "Equipamento nao conectado");
    }
    EXPECT_THROW((void)atual->id, Protocol::Exception);
}

TEST_F(ControllerTest, FirstResponseIdentifiesTheDevice)
{
    controller_->handle_pacote_resposta(resposta(13, 3));
    EXPECT_EQ(count_rows("equipamento"), 1);
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    EXPECT_EQ(tipos(), std::vector<int>{COMUNICACAO_INICIADA});
    ASSERT_EQ(signalled_tipos(), std::vector<TipoEvento>{COMUNICACAO_INICIADA});
    EXPECT_TRUE(in(Controller::WaitDados::instance()));

    auto atual = controller_->equipamento_atual();
    ASSERT_TRUE(atual);
    EXPECT_NO_THROW(atual.check_connected());
    EXPECT_EQ(signalled_[0].first, atual->id.value());
    EXPECT_EQ(atual->versao_placa.value(), 3);
    EXPECT_EQ(atual->quantidade_baterias.value(), 2);
    EXPECT_EQ(atual->modelo_id->codigo.value(), 13);
    EXPECT_DOUBLE_EQ(atual->configuracao_equipamento_id->subtensao_120v.value(), 96.0);
    const int config = atual->configuracao_equipamento_id.foreign_key().value();
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM equipamento"), config);
    EXPECT_EQ(integer("SELECT equipamento_id FROM configuracao_equipamento"), atual->id.value());
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM evento"), config);
    EXPECT_EQ(integer("SELECT equipamento_id FROM evento"), atual->id.value());
}

TEST_F(ControllerTest, InitEquipamentoReportsANewConfigurationOnce)
{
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
    const Controller::Equipamento* before = &*controller_->equipamento_atual();
    signalled_.clear();
    statements_.clear();

    controller_->handle_pacote_resposta(resposta());
    for (const std::string& sql : statements_)
        EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    EXPECT_TRUE(signalled_.empty());
    EXPECT_EQ(count_rows("configuracao_equipamento"), 1);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO}));
    // Same device object, so its open run goes on.
    EXPECT_EQ(&*controller_->equipamento_atual(), before);
    controller_->handle_pacote_dados(dados(221));
    EXPECT_EQ(count_rows("evento"), 2);
    EXPECT_EQ(controller_->equipamento_atual()->contagem_efetivo, 2);
}

TEST_F(ControllerTest, ChangedThresholdWhileDataFlows)
{
    controller_->handle_pacote_resposta(resposta(1, 3, 96));
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(221));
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
    EXPECT_EQ(integer("SELECT configuracao_equipamento_id FROM evento ORDER BY id DESC LIMIT 1"), new_config);
}

TEST_F(ControllerTest, DataBeforeTheFirstResponseIsIgnored)
{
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
    const int id = controller_->equipamento_atual()->id.value();
    controller_->handle_timeout();
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
    ASSERT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_COMUNICACAO}));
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
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, FALHA_REDE, DADO, REDE_OK}));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, FALHA_REDE, REDE_OK}));
}

TEST_F(ControllerTest, SimultaneousChangesAreStoredAndSignalledInOrder)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    signalled_.clear();
    controller_->handle_pacote_dados(dados(220, REDE_EM_FALHA | BATERIA_BAIXA_BIT));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{BATERIA_BAIXA, FALHA_REDE}));
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, DADO, BATERIA_BAIXA, FALHA_REDE}));
}

// An open run's averages reach the database when the link times out or
// stops: the data row shows the average, not only the run's first reading.
struct DropCase {
    const char* name;
    void (Controller::*handler)();
    TipoEvento tipo;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class ControllerDropTest : public ControllerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ControllerDropTest, FlushesTheOpenRun)
{
    controller_->handle_pacote_resposta(resposta());
    controller_->handle_pacote_dados(dados(220));
    controller_->handle_pacote_dados(dados(222));
    controller_->handle_pacote_dados(dados(224));
    const std::string run = std::to_string(integer("SELECT id FROM evento WHERE tipo = 0"));
    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE id = " + run), 220.0);
    statements_.clear();

    ((*controller_).*GetParam().handler)();

    EXPECT_DOUBLE_EQ(real("SELECT tensao_entrada FROM evento WHERE id = " + run), 222.0);
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, GetParam().tipo}));
    EXPECT_EQ(signalled_tipos(), (std::vector<TipoEvento>{COMUNICACAO_INICIADA, GetParam().tipo}));
    EXPECT_FALSE(connected());
    // The event row first, then the run's UPDATE.
    std::vector<std::string> writes;
    for (const std::string& sql : statements_)
        if (sql.rfind("SELECT", 0) != 0)
            writes.push_back(sql.substr(0, sql.find(" (")));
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
                                                    run}));

    // Back: a new object with no open run; the first reading opens a new row.
    controller_->handle_pacote_resposta(resposta());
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
    controller_->reset();
    EXPECT_TRUE(statements_.empty());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
}

TEST_F(ControllerTest, FailingIdentificationLeavesTheStateAlone)
{
    setup_sql("DROP TABLE configuracao_equipamento");
    EXPECT_ANY_THROW(controller_->handle_pacote_resposta(resposta()));
    EXPECT_TRUE(in(Controller::WaitResposta::instance()));
    EXPECT_FALSE(connected());
    EXPECT_EQ(count_rows("evento"), 0);
    EXPECT_TRUE(signalled_.empty());
}

TEST_F(ControllerTest, FailingEventWriteKeepsTheDevice)
{
    controller_->handle_pacote_resposta(resposta());
    setup_sql("DROP TABLE evento");
    EXPECT_ANY_THROW(controller_->handle_timeout());
    EXPECT_TRUE(in(Controller::WaitDados::instance()));
    EXPECT_TRUE(connected());
    EXPECT_EQ(signalled_tipos(), std::vector<TipoEvento>{COMUNICACAO_INICIADA});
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
        auto atual = controller_->equipamento_atual();
        writer = std::thread([&] {
            controller_->handle_pacote_dados(dados(220));
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done);
        EXPECT_EQ(count_rows("evento"), 1);
        // Copies share the lock: one more copy, then both go.
        auto copia = atual;
        EXPECT_EQ(&*copia, &*atual);
    }
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(count_rows("evento"), 2);
}

TEST_F(ControllerTest, ListenersRunInConnectionOrder)
{
    std::vector<std::string> calls;
    controller_->evento_signal.connect([&](const Controller::Equipamento&, TipoEvento) { calls.push_back("a"); });
    controller_->evento_signal.connect([&](const Controller::Equipamento&, TipoEvento) { calls.push_back("b"); });
    controller_->handle_pacote_resposta(resposta());
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

// The four signals of a packet I/O interface, as the engine and the port
// finder expose them.
struct FakePacketIO {
    boost::signals2::signal<void()> timeout_signal;
    boost::signals2::signal<void()> connection_closed_signal;
    boost::signals2::signal<void(const PacoteDados&)> pacote_dados_signal;
    boost::signals2::signal<void(const PacoteResposta&)> pacote_resposta_signal;
};

TEST_F(ControllerTest, ConnectedHandlersEndWithTheController)
{
    FakePacketIO io;
    controller_->connect(io);
    io.pacote_resposta_signal(resposta());
    io.pacote_dados_signal(dados(220));
    io.pacote_dados_signal(dados(222));
    io.timeout_signal();
    EXPECT_EQ(tipos(), (std::vector<int>{COMUNICACAO_INICIADA, DADO, FALHA_COMUNICACAO}));
    io.pacote_resposta_signal(resposta());
    io.connection_closed_signal();
    EXPECT_EQ(tipos().back(), COMUNICACAO_FINALIZADA);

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
