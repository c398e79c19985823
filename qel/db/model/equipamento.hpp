#pragma once
#include <vector>

#include "qel/db/mapper/record.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "qel/db/model/gravacao_eventos.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/ups/types.hpp"

namespace QEL { namespace DB { namespace Model {

// One physical UPS, and the rule that turns its readings into rows.
//
// Consecutive readings that stay within 5 % of the reading that opened a run
// (compared with the new value as the base), with identical flags, are folded
// in memory into one data row carrying their running averages and the lowest
// minimum and highest maximum. The run's row is INSERTed with the first
// reading's own values and UPDATEd with the accumulated ones when the run
// closes: on a dissimilar reading, or on flush_evento_efetivo().
//
// The operations that write take either the mapper, which writes at once
// and lets a database error through (the run then stays as it was), or a
// GravacaoEventos, which may keep rows for later: the run then advances in
// memory whatever the database does, and a run whose row is not stored yet
// has a null id.
//
// Not locked: the device controller serialises every call under its mutex.
class Equipamento {
public:
    using TipoEvento = QEL::UPS::Types::TipoEvento;
    using EventoNormalizado = Model::EventoNormalizado;
    using EventoNormalizadoList = Model::EventoNormalizadoList;

    static const char* table_name() { return "equipamento"; }

    NumericField<int> id;
    NumericField<int> versao_placa;
    NumericField<int> quantidade_baterias;
    NumericField<double> tensao_entrada_nominal; // 120 or 220 V
    NumericField<double> tensao_saida_nominal;   // 120 or 220 V
    BooleanField mede_temperatura;
    BooleanField mede_tensao_saida;
    BooleanField mede_corrente_carregador;
    NumericField<int> tipo_bateria; // 1 stationary, 2 sealed
    Association<Modelo> modelo_id;
    // The configuration in force.
    Association<ConfiguracaoEquipamento> configuracao_equipamento_id;

    // The open run; never stored. 0 readings means no run is open.
    int contagem_efetivo = 0;
    // The run's first reading as stored (with its id); every later reading
    // of the run is compared with it, never with the average.
    Evento evento_referencia;
    // The run's accumulated reading: same id, created_at, tipo and
    // references as evento_referencia, averaged measurements.
    Evento evento_efetivo;

    void map_attributes(MapperProxy& proxy);

    // Points `evento` at this UPS and at its configuration (loaded if
    // needed). Throws "Cannot associate; object does not yet exist in
    // database" when this UPS or its configuration is not stored, and
    // "Cannot load object; foreign key is null" without a configuration.
    void init_evento(Evento& evento);

    // Takes one data reading (null id): merges it into the open run, or
    // closes that run and opens a new one with it.
    void registrar_evento(BasicORMapper& mapper, const Evento& evento);
    void registrar_evento(GravacaoEventos& gravacao, const Evento& evento);
    // Stores an event row of that type now; the open run stays open.
    void registrar_evento(BasicORMapper& mapper, TipoEvento tipo);
    void registrar_evento(GravacaoEventos& gravacao, TipoEvento tipo);

    // The state changes the reading shows against the run's first reading,
    // in this order: low battery (7/8), mains (5/6), overload (12/13),
    // bypass (9/10), then 11 when an abrupt drop with mains known present
    // begins (the run's first reading did not show one). Since every change
    // of a flag opens a new run, the condition lasting over many readings
    // gives a single 11. Empty while no run is open.
    std::vector<TipoEvento> find_changes(const Evento& evento) const;

    // Closes the open run, writing its accumulated values over its own row
    // (never over a row that took its id after a delete; a deleted row is
    // stored anew).
    void flush_evento_efetivo(BasicORMapper& mapper);
    void flush_evento_efetivo(GravacaoEventos& gravacao);

    // INSERTs the reading as a data row and opens a run with it.
    void init_evento_efetivo(BasicORMapper& mapper, const Evento& evento);
    void init_evento_efetivo(GravacaoEventos& gravacao, const Evento& evento);

    // Folds the reading into the open run when it is similar to the run's
    // first reading with equal flags; false (and nothing changed) otherwise.
    bool merge_evento(const Evento& evento);

    // -1 when a condition ended (true -> false), +1 when it began
    // (false -> true), 0 when either side is null or both agree.
    static int compare_flags(const BooleanField& antigo, const BooleanField& novo);

    // `referencia` within 5 % of `novo`, the band taken relative to `novo`:
    // |1 - referencia / novo| <= 0.05. Nulls are similar only to nulls; a
    // value under 0.000001 is similar only to another such value.
    static bool values_similar(const NumericField<double>& referencia, const NumericField<double>& novo);

    // The per-second series of the data rows between inicio and fim, both
    // inclusive, for the charts. It covers the rows of every UPS in the
    // database, not only this one's (there is only ever one).
    EventoNormalizadoList get_evento_normalizado_list(BasicORMapper& mapper, const boost::posix_time::ptime& inicio,
                                                      const boost::posix_time::ptime& fim) const;
};

}}} // namespace QEL::DB::Model
