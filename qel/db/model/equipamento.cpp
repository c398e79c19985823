/*
 * Turns a UPS's readings into stored rows: each data reading is either folded into the open run or
 * closes it and opens a new one. The BasicORMapper overloads wrap the mapper in a GravacaoImediata
 * and forward to the GravacaoEventos overloads, which do the work. contagem_efetivo,
 * evento_referencia and evento_efetivo are the run state these methods share: merge_evento checks
 * readings against evento_referencia and accumulates them into evento_efetivo, and
 * flush_evento_efetivo writes the accumulated row back. Typed event rows go through init_evento
 * and leave the run untouched.
 */
#include "qel/db/model/equipamento.hpp"

#include <cmath>

#include "qel/db/mapper/exception.hpp"

namespace QEL { namespace DB { namespace Model {

using namespace QEL::UPS::Types;

void Equipamento::map_attributes(MapperProxy& proxy) {
    proxy.map_attr("id", &id);
    proxy.map_attr("versao_placa", &versao_placa);
    proxy.map_attr("quantidade_baterias", &quantidade_baterias);
    proxy.map_attr("tensao_entrada_nominal", &tensao_entrada_nominal);
    proxy.map_attr("tensao_saida_nominal", &tensao_saida_nominal);
    proxy.map_attr("mede_temperatura", &mede_temperatura);
    proxy.map_attr("mede_tensao_saida", &mede_tensao_saida);
    proxy.map_attr("mede_corrente_carregador", &mede_corrente_carregador);
    proxy.map_attr("tipo_bateria", &tipo_bateria);
    proxy.map_assoc("modelo_id", &modelo_id);
    proxy.map_assoc("configuracao_equipamento_id", &configuracao_equipamento_id);
}

void Equipamento::init_evento(Evento& evento) {
    // A UPS without an id throws before the event is touched; the configuration's own checks come
    // from load() and set().
    if (id.is_null()) throw Exception("Cannot associate; object does not yet exist in database");
    evento.equipamento_id.set(*this);
    configuracao_equipamento_id.load();
    // set() refuses a configuration without id with the same text.
    evento.configuracao_equipamento_id.set(*configuracao_equipamento_id);
}

void Equipamento::registrar_evento(BasicORMapper& mapper, TipoEvento tipo) {
    // A GravacaoImediata writes through the mapper at once, so a database error reaches the
    // caller.
    GravacaoImediata gravacao(mapper);
    registrar_evento(gravacao, tipo);
}

void Equipamento::registrar_evento(GravacaoEventos& gravacao, TipoEvento tipo) {
    // The row gets only the UPS, its configuration and the type, so its measurements stay at their
    // defaults; contagem_efetivo is neither read nor changed.
    Evento evento;
    init_evento(evento);
    evento.tipo = static_cast<int>(tipo);
    gravacao.inserir(evento);
}

void Equipamento::registrar_evento(BasicORMapper& mapper, const Evento& evento) {
    GravacaoImediata gravacao(mapper);
    registrar_evento(gravacao, evento);
}

void Equipamento::registrar_evento(GravacaoEventos& gravacao, const Evento& evento) {
    // With a run open, a similar reading is folded in and nothing is written. A dissimilar one
    // first closes the run, so the old run's UPDATE reaches gravacao before the new run's INSERT.
    if (contagem_efetivo != 0) {
        if (merge_evento(evento)) return;
        flush_evento_efetivo(gravacao);
    }
    init_evento_efetivo(gravacao, evento);
}

std::vector<TipoEvento> Equipamento::find_changes(const Evento& evento) const {
    std::vector<TipoEvento> changes;
    // contagem_efetivo is 0 while no run is open, so the first reading reports no change.
    if (contagem_efetivo <= 0) return changes;

    struct Flag {
        BooleanField Evento::*field;
        TipoEvento ended;
        TipoEvento began;
    };
    // Each entry pairs a flag with the event for its end and the event for its start, and the
    // array order is the order of the results. Example: bateria_baixa true in the reference and
    // false now gives -1, so BATERIA_OK is reported.
    static const Flag flags[] = {
        {&Evento::bateria_baixa, BATERIA_OK, BATERIA_BAIXA},
        {&Evento::rede_em_falha, REDE_OK, FALHA_REDE},
        {&Evento::potencia_excessiva, POTENCIA_NORMAL, POTENCIA_EXCESSIVA},
        {&Evento::bypass_ativo, BYPASS_DESATIVADO, BYPASS_ATIVADO},
    };
    for (const Flag& flag : flags) {
        const int change = compare_flags(evento_referencia.*flag.field, evento.*flag.field);
        if (change < 0) changes.push_back(flag.ended);
        if (change > 0) changes.push_back(flag.began);
    }
    // Recorded when the condition begins, not on every reading while it
    // lasts: each one is an e-mail, an SMS and a trap.
    const auto queda_com_rede = [](const Evento& e) {
        // Because the test is == false, a reading whose mains flag is null does not count as an
        // abrupt drop with mains present.
        return e.queda_abrupta_rede == true && e.rede_em_falha == false;
    };
    if (queda_com_rede(evento) && !queda_com_rede(evento_referencia)) changes.push_back(QUEDA_ABRUPTA_REDE);
    return changes;
}

void Equipamento::flush_evento_efetivo(BasicORMapper& mapper) {
    GravacaoImediata gravacao(mapper);
    flush_evento_efetivo(gravacao);
}

void Equipamento::flush_evento_efetivo(GravacaoEventos& gravacao) {
    // With no run open this does nothing, so a second call writes nothing.
    if (contagem_efetivo <= 0) return;
    // Closed before the UPDATE: a failing write must not leave a run that
    // later readings would keep folding into.
    contagem_efetivo = 0;
    gravacao.reescrever(evento_efetivo);
}

void Equipamento::init_evento_efetivo(BasicORMapper& mapper, const Evento& evento) {
    GravacaoImediata gravacao(mapper);
    init_evento_efetivo(gravacao, evento);
}

void Equipamento::init_evento_efetivo(GravacaoEventos& gravacao, const Evento& evento) {
    // The work is done on a copy: the caller's reading keeps its null id, and if init_evento
    // throws, the run has not changed yet.
    Evento primeiro = evento;
    init_evento(primeiro);
    // Every run row is stored as DADO, whatever tipo the reading carried.
    primeiro.tipo = static_cast<int>(DADO);
    gravacao.inserir(primeiro);
    // Only after the row was stored or taken for later, so a database error
    // that reaches here leaves the run as it was.
    evento_referencia = primeiro;
    evento_efetivo = primeiro;
    contagem_efetivo = 1;
}

namespace {

using Measure = NumericField<double> Evento::*;

// Averaged over the run.
const Measure averaged[] = {
    &Evento::tensao_entrada, &Evento::tensao_saida, &Evento::tensao_entrada_nominal,
    &Evento::tensao_saida_nominal, &Evento::temperatura, &Evento::corrente_carregador,
    &Evento::tensao_bateria, &Evento::carga,
};

// Compared with the run's first reading, in this order.
const Measure compared[] = {
    &Evento::tensao_entrada, &Evento::tensao_saida, &Evento::tensao_entrada_nominal,
    &Evento::tensao_saida_nominal, &Evento::tensao_entrada_minima, &Evento::tensao_entrada_maxima,
    &Evento::temperatura, &Evento::corrente_carregador, &Evento::tensao_bateria, &Evento::carga,
};

// A merge needs all seven flags to match the reference, although find_changes reports on only four
// of them.
BooleanField Evento::*const flags[] = {
    &Evento::potencia_excessiva, &Evento::modo_inversor, &Evento::bateria_baixa, &Evento::rede_em_falha,
    &Evento::queda_abrupta_rede, &Evento::bypass_ativo, &Evento::carregador_ativo,
};

bool same_flag(const BooleanField& a, const BooleanField& b) {
    // Null equals only null, so a flag that becomes known or unknown also closes the run.
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    return a.value() == b.value();
}

} // namespace

// The new averages go into the copy c first and are kept only if every check passes, so a refused
// reading leaves the run exactly as it was.
bool Equipamento::merge_evento(const Evento& evento) {
    // n is the count before this reading and weights the current averages. Example: an average of
    // 220 V over 2 readings plus a new 223 V gives (220 × 2 + 223) / 3 = 221 V.
    const int n = contagem_efetivo;
    Evento c = evento_efetivo;
    // Null members take part with their stored 0, and the average is never
    // null afterwards.
    for (Measure m : averaged) c.*m = ((evento_efetivo.*m).value() * n + (evento.*m).value()) / (n + 1);
    // The minimum and maximum are not averaged: the run keeps the lowest minimum and the highest
    // maximum seen.
    if (evento_efetivo.tensao_entrada_minima.value() > evento.tensao_entrada_minima.value())
        c.tensao_entrada_minima = evento.tensao_entrada_minima;
    if (evento.tensao_entrada_maxima.value() > evento_efetivo.tensao_entrada_maxima.value())
        c.tensao_entrada_maxima = evento.tensao_entrada_maxima;

    // The checks use evento_referencia, not the average, so a slow drift cannot carry a run beyond
    // 5 % of its first reading.
    for (Measure m : compared)
        if (!values_similar(evento_referencia.*m, evento.*m)) return false;
    for (BooleanField Evento::*f : flags)
        if (!same_flag(evento_referencia.*f, evento.*f)) return false;

    // Reached only when every measure and every flag agreed with the reference.
    evento_efetivo = c;
    ++contagem_efetivo;
    return true;
}

int Equipamento::compare_flags(const BooleanField& antigo, const BooleanField& novo) {
    // A null side satisfies neither test, so the result is 0 unless both sides are known and
    // differ.
    if (antigo == true && novo == false) return -1;
    if (antigo == false && novo == true) return 1;
    return 0;
}

bool Equipamento::values_similar(const NumericField<double>& referencia, const NumericField<double>& novo) {
    constexpr double zero = 0.000001;
    if (referencia.is_null()) return novo.is_null();
    if (novo.is_null()) return false;
    // A ratio means nothing near zero, so a value under 0.000001 matches only another such value;
    // this also keeps the division below from dividing by zero.
    if (std::fabs(referencia.value()) < zero) return std::fabs(novo.value()) < zero;
    if (std::fabs(novo.value()) < zero) return false;
    // Example: reference 220 and new 230 give |1 − 220/230| ≈ 0.043, which is similar; reference
    // 220 and new 209 give |1 − 220/209| ≈ 0.053, which is not. The band is therefore not
    // symmetric around the reference.
    return std::fabs(1.0 - referencia.value() / novo.value()) <= 0.05;
}

}}} // namespace QEL::DB::Model
