/*
 * Builds a database-backed report fixture: it migrates the schema, stores one configuration, one
 * UPS of model code 1, three data rows (tipo 0), three event rows and one log row, and sets LC_ALL
 * to C for each test. The UPS row is stored after its configuration and before the rows that point
 * to it, because they need its id. The accessors read the rows back in the orders the reports page
 * them. The expected strings at the end are the exact bytes the reports print for this data in the
 * C locale.
 */
#pragma once
// A migrated database holding one UPS (model code 1) with its configuration,
// three data rows, three event rows and log entries, plus the server
// configuration, for the text reports.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qel/db/mapper_fixture.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/log.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/config/config.hpp"
#include "support/banco_migrado.hpp"

namespace qeltest {

// Parses "YYYY-MM-DD HH:MM:SS" into a ptime; every stored timestamp and every expected date in
// these tests goes through it.
inline boost::posix_time::ptime at(const char* text) { return boost::posix_time::time_from_string(text); }

// Sets (or, with no value, unsets) an environment variable for the life of
// the object.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because a later setenv may
    // invalidate the pointer getenv returned; a nullopt value removes the variable instead of
    // setting it.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back the recorded value, or unsets the variable if it did not exist before, so the
    // environment ends as it began.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    // Copying is disabled so that only one object restores the variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The process environment of these tests names the classic locale, so
// numbers print with a point unless a test changes LC_ALL.
class ReportTest : public MapperTest {
protected:
    using Equipamento = QEL::DB::Model::Equipamento;
    using Evento = QEL::DB::Model::Evento;
    using Log = QEL::DB::Model::Log;

    // Members are built in declaration order, so LC_ALL is already C when config_ is constructed;
    // the MapperTest base is built before both, without it.
    ReportTest() : lc_all_("LC_ALL", std::string("C")), config_(dir_.file("qelupsserver.cfg")) {
        using namespace QEL::DB::Model;
        // The schema must exist before the first dump below.
        qeltest::migrar(*connection_);
        // This is the value estado_30 expects under "Configuracao do servidor", as "Porta:
        // /dev/ttyS0".
        config_.com_porta_ = "/dev/ttyS0";

        // Stored before the UPS that refers to it. Its values come back in estado_30:
        // corrente_carregador 0.35 prints as "350 mA", and the voltages print with one decimal,
        // such as 176.5 V.
        ConfiguracaoEquipamento configuracao;
        configuracao.data_inicio = at("2024-02-05 13:45:10");
        configuracao.versao_firmware = 12;
        configuracao.subtensao_120v = 96.0;
        configuracao.sobretensao_120v = 140.0;
        configuracao.subtensao_220v = 176.5;
        configuracao.sobretensao_220v = 250.0;
        configuracao.tensao_nominal_120v = 115.0;
        configuracao.tensao_nominal_220v = 220.0;
        configuracao.corrente_carregador = 0.35;
        mapper_.dump(configuracao);

        Equipamento equipamento;
        equipamento.versao_placa = 2;
        equipamento.quantidade_baterias = 1;
        equipamento.tensao_entrada_nominal = 220.0;
        equipamento.tensao_saida_nominal = 120.0;
        equipamento.mede_temperatura = true;
        equipamento.mede_tensao_saida = false;
        equipamento.tipo_bateria = 2;
        // The model is found by its code, not built here; estado_30 expects that model's stored
        // name on the "Modelo" line.
        equipamento.modelo_id.set(Modelo::find_by_codigo(mapper_, 1));
        equipamento.configuracao_equipamento_id.set(configuracao);
        mapper_.dump(equipamento);
        // The id is read only after the dump. store_dado and store_evento use it as their foreign
        // key, so it has to be set before they run.
        equipamento_id_ = equipamento.id.value();

        // Data rows are out of date order (Mar, Dez, Jun), so a table in id order differs from one
        // in date order. The second row leaves every field null and prints as zeros. The third
        // row's 123456.7 is wider than its seven-character column, and 119.96, 27.26 and -5.4
        // round to 120.0, 27.3 and -5.
        store_dado("2024-03-01 08:00:00", 220.0, 120.0, 37.24, 13.6, 31.6);
        store_dado("2024-12-31 23:59:59", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        store_dado("2024-06-15 12:30:05", 123456.7, 119.96, 100.0, 27.26, -5.4);

        // eventos_table lists these newest first and shows tipo 2, 8 and 6 as "Comunicacao
        // iniciada", "Bateria baixa" and "Falha na rede".
        store_evento("2024-02-05 13:45:10", 6);
        store_evento("2024-02-05 13:47:00", 8);
        store_evento("2024-04-30 00:00:01", 2);

        // The message contains a non-ASCII byte; LogTable checks that its row is exactly as wide
        // as the border.
        store_log("2024-08-09 10:11:12", "Conex\xe3o com o cliente 10.0.0.5 recusada");
    }

    // The UPS as the controller holds it: read back with both associations
    // loaded, and a current accumulated reading.
    Equipamento equipamento() {
        // A fresh copy is built on each call, so a test can change its copy without affecting the
        // next one.
        Equipamento e;
        mapper_.load_first(e, equipamento_id_);
        // Both associations are loaded here because the state report throws when it reaches an
        // unloaded one, as the Estado "StopsAt" tests show.
        e.modelo_id.load();
        e.configuracao_equipamento_id.load();
        // The current reading is set in memory only and never stored. In estado_30, 221.46 prints
        // as "221.5 V", 1.5 as "1500 mA", 31.6 as "32 C" and 37.24 as "37.2%".
        Evento& d = e.evento_efetivo;
        d.tensao_entrada = 221.46;
        d.tensao_saida = 119.96;
        d.tensao_entrada_minima = 210.0;
        d.tensao_entrada_maxima = 230.2;
        d.tensao_entrada_nominal = 220.0;
        d.tensao_saida_nominal = 120.0;
        d.tensao_bateria = 13.6;
        d.carga = 37.24;
        d.temperatura = 31.6;
        d.corrente_carregador = 1.5;
        d.potencia_excessiva = false;
        d.modo_inversor = false;
        d.bateria_baixa = true;
        d.rede_em_falha = false;
        d.bypass_ativo = false;
        d.carregador_ativo = true;
        return e;
    }

    // Rows as the console pages them: newest first.
    std::vector<Evento> load_eventos(const char* where) {
        std::vector<Evento> eventos;
        // The caller's condition picks the rows, and "created_at DESC" puts the newest first.
        mapper_.load(eventos, QEL::DB::Conditions(where), QEL::DB::OrderBy("created_at DESC"), QEL::DB::Limit());
        return eventos;
    }
    std::vector<Evento> dados() {
        // Insertion order, to show the table keeps the vector's order.
        std::vector<Evento> eventos;
        mapper_.load(eventos, QEL::DB::Conditions("tipo = 0"), QEL::DB::OrderBy("id"), QEL::DB::Limit());
        return eventos;
    }
    // "tipo <> 0" keeps event rows and leaves out the data rows stored with tipo 0.
    std::vector<Evento> eventos() { return load_eventos("tipo <> 0"); }
    std::vector<Log> logs() {
        std::vector<Log> logs;
        // Loads every log row with no condition, newest first.
        mapper_.load(logs, QEL::DB::Conditions(), QEL::DB::OrderBy("created_at DESC"), QEL::DB::Limit());
        return logs;
    }

    // Protected, so a test can add rows after construction; LogTable adds a 60-character message
    // this way.
    void store_log(const char* created_at, const std::string& mensagem) {
        Log log;
        log.created_at = at(created_at);
        log.mensagem = mensagem;
        mapper_.dump(log);
    }

    ScopedEnv lc_all_;
    QEL::Server::Config config_;
    // Stays 0 until the constructor reads the stored UPS's id.
    int equipamento_id_ = 0;

private:
    void store_dado(const char* created_at, std::optional<double> entrada, std::optional<double> saida,
                    std::optional<double> carga, std::optional<double> bateria, std::optional<double> temperatura) {
        Evento e;
        e.created_at = at(created_at);
        e.tipo = 0;
        // An unset optional leaves the field null, and the reports print a null field as zero.
        if (entrada) e.tensao_entrada = *entrada;
        if (saida) e.tensao_saida = *saida;
        if (carga) e.carga = *carga;
        if (bateria) e.tensao_bateria = *bateria;
        if (temperatura) e.temperatura = *temperatura;
        // Only the key is set; the UPS object is not loaded.
        e.equipamento_id.set_foreign_key(equipamento_id_);
        mapper_.dump(e);
    }

    void store_evento(const char* created_at, int tipo) {
        Evento e;
        e.created_at = at(created_at);
        e.tipo = tipo;
        e.equipamento_id.set_foreign_key(equipamento_id_);
        mapper_.dump(e);
    }
};

// The expected texts for the fixture above (C locale).
inline const char* const estado_30 =
    "Identificacao do equipamento:\n"
    "                        Modelo: Nobreak QEL Home 600VA Bivolt\n"
    "               Versao da placa: 2\n"
    "        Quantidade de baterias: 1\n"
    "     Tensao de entrada nominal: 220.0 V\n"
    "       Tensao de saida nominal: 120.0 V\n"
    "              Mede temperatura: sim\n"
    "          Mede tensao de saida: nao\n"
    "               Tipo de bateria: selada\n"
    "   Mede corrente do carregador: indefinido\n"
    "\n"
    "Configuracao do equipamento:\n"
    "                  Valida desde: 05/Fev 13:45:10\n"
    "            Versao do firmware: 12\n"
    "                Subtensao 120V: 96.0 V\n"
    "              Sobretensao 120V: 140.0 V\n"
    "                Subtensao 220V: 176.5 V\n"
    "              Sobretensao 220V: 250.0 V\n"
    "           Tensao nominal 120V: 115.0 V\n"
    "           Tensao nominal 220V: 220.0 V\n"
    "        Corrente do carregador: 350 mA\n"
    "\n"
    "Configuracao do servidor:\n"
    "                         Porta: /dev/ttyS0\n"
    "\n"
    "Dados do equipamento:\n"
    "             Tensao de entrada: 221.5 V\n"
    "               Tensao de saida: 120.0 V\n"
    "      Tensao de entrada minima: 210.0 V\n"
    "      Tensao de entrada maxima: 230.2 V\n"
    "     Tensao nominal de entrada: 220.0 V\n"
    "       Tensao nominal de saida: 120.0 V\n"
    "             Tensao da bateria: 13.6 V\n"
    "                         Carga: 37.2%\n"
    "                   Temperatura: 32 C\n"
    "        Corrente do carregador: 1500 mA\n"
    "            Potencia excessiva: nao\n"
    "                 Modo inversor: nao\n"
    "                 Bateria baixa: sim\n"
    "                 Rede em falha: nao\n"
    "         Queda abrupta de rede: indefinido\n"
    "                  Bypass ativo: nao\n"
    "              Carregador ativo: sim\n";

// Rows are in id (insertion) order. The Freq. column is always blank. The null row prints 0.0, or
// 0 for temperature. The 123456.7 row is one character wider than the border, because the value is
// not cut.
inline const char* const dados_table =
    "+---------------+-------+-------+-------+-------+-------+-------+\n"
    "|Data           |Tensao |Tensao |Freq.  |Carga  |Tensao |Temper.|\n"
    "|               |entrada|saida  |       |       |bateria|       |\n"
    "+---------------+-------+-------+-------+-------+-------+-------+\n"
    "|01/Mar 08:00:00|  220.0|  120.0|       |   37.2|   13.6|     32|\n"
    "|31/Dez 23:59:59|    0.0|    0.0|       |    0.0|    0.0|      0|\n"
    "|15/Jun 12:30:05|123456.7|  120.0|       |  100.0|   27.3|     -5|\n"
    "+---------------+-------+-------+-------+-------+-------+-------+\n";

// Newest first, as eventos() loads them; each row shows the text for its tipo.
inline const char* const eventos_table =
    "+---------------+-----------------------------------------------+\n"
    "|Data           |Evento                                         |\n"
    "+---------------+-----------------------------------------------+\n"
    "|30/Abr 00:00:01|Comunicacao iniciada                           |\n"
    "|05/Fev 13:47:00|Bateria baixa                                  |\n"
    "|05/Fev 13:45:10|Falha na rede                                  |\n"
    "+---------------+-----------------------------------------------+\n";

} // namespace qeltest
