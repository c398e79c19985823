#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "qel/db/model/evento.hpp"
#include "qel/db/model/gravacao_eventos.hpp"

namespace QEL { namespace DB { namespace Model {

// The device controller's writer: rows the database refuses (a full disk, an
// I/O error, a file locked too long) are kept in memory, in order, and written
// when it takes rows again: before the next row, and on every
// tentar_pendentes(), which the controller calls periodically so that a
// silent UPS does not leave them pending. A full disk therefore never holds up
// the device's state or the event signal.
//
// Bounded: with `capacidade` rows pending, the oldest plain reading makes room
// first; event rows go only when nothing else is left, the oldest first; a
// plain reading that finds only event rows is itself dropped. Every dropped
// row is counted.
//
// Says what happens through `aviso`, one line per cause and never one per
// row: the first failure of each kind, the first drop, and the return of the
// database (also as one row of the log table). A nearly full disk flaps: the
// write-ahead log reuses its own space after a checkpoint, so some writes get
// through between failures. The return is therefore told only once the
// database has taken every row for `carencia` without failing again (or at
// stop), and until then a new failure of a cause already told stays quiet.
//
// Not locked: the controller makes every call under its mutex.
class GravacaoAdiavel : public GravacaoEventos {
public:
    using Aviso = std::function<void(const std::string&)>;
    using Relogio = std::function<std::chrono::steady_clock::time_point()>;

    // About 3 MB (a row takes some 300 bytes): nearly three hours of a UPS
    // whose every reading opens a new row, days for a steady one, whose
    // rows are mostly events.
    static constexpr std::size_t CAPACIDADE_PADRAO = 10000;

    static constexpr std::chrono::seconds CARENCIA_PADRAO{60};

    GravacaoAdiavel(BasicORMapper& mapper, Aviso aviso, std::size_t capacidade = CAPACIDADE_PADRAO,
                    std::chrono::steady_clock::duration carencia = CARENCIA_PADRAO,
                    Relogio relogio = &std::chrono::steady_clock::now);

    // A data row (tipo 0) is taken as the row of the newest run: its id is
    // set once it is stored, even from the queue, for the run's write-back.
    void inserir(Evento& linha) override;
    // A run whose row is still queued has that queued row brought up to date
    // instead; one whose queued row was written since gets its id back.
    void reescrever(Evento& execucao) override;

    // Writes the pending rows in order until one fails; true when none is
    // left. Also tells the return of the database once its quiet period has
    // passed.
    bool tentar_pendentes();

    // After a write through this connection that was not ours (a delete of
    // the data rows, from a page), checks that the open run's row still
    // exists and stores it anew when it does not, so the history shows the
    // current run again before the run closes. No statement at all while
    // nothing changed.
    void conferir_execucao(Evento& execucao);

    // The last attempt, at stop: tries once more, reports the rows that could
    // not be written and returns how many they are.
    std::size_t encerrar();

    // The rows of one reading (the run it closes, the run it opens, the
    // events it raises) as one transaction, so one sync of the disk instead
    // of one per row: between abrir_lote() and fechar_lote() rows only
    // queue, and fechar_lote() writes them in one commit. If that fails
    // they stay waiting, as after any failure; if rows were already waiting
    // (an outage), they are all written row by row as usual. True when
    // nothing is left waiting.
    void abrir_lote();
    bool fechar_lote();

    // The newest run's row id, once that row is stored.
    std::optional<int> id_execucao() const { return id_execucao_; }

    std::size_t pendentes() const { return fila_.size(); }
    // A failure was told and the return of the database is not yet: the
    // controller keeps calling tentar_pendentes() until it is.
    bool em_falha() const { return !causas_.empty(); }
    // Dropped for lack of room since construction.
    std::uint64_t descartadas() const { return descartadas_total_; }

private:
    struct Pendente {
        Evento linha;
        bool reescrita = false; // a run's write-back rather than an INSERT
        bool execucao = false;  // the row of the newest run
    };

    // Writes one row; a database error reaches the caller.
    void escrever(Pendente& pendente);
    // Writes one row; false (the failure told) when the database refuses it.
    bool gravar(Pendente& pendente);
    // Writes at once when nothing waits (queuing the row if that fails);
    // false, doing nothing, when rows wait.
    bool direto(Pendente& pendente, Evento& origem);
    void enfileirar(Pendente pendente);
    void descartar(bool evento);
    void falhou(const std::exception& e);
    // Tells the return of the database when nothing waits and the last
    // failure is at least `carencia` old (or always, when `final`).
    void talvez_restabelecida(bool final = false);
    void restabelecida();

    BasicORMapper& mapper_;
    Aviso aviso_;
    std::size_t capacidade_;
    std::chrono::steady_clock::duration carencia_;
    Relogio relogio_;
    std::chrono::steady_clock::time_point ultima_falha_{};
    std::deque<Pendente> fila_;
    bool lote_ = false;
    std::size_t esperavam_antes_do_lote_ = 0;

    // The newest run's row: its created_at, and its id once stored.
    std::optional<DateTimeField> created_at_execucao_;
    std::optional<int> id_execucao_;

    // Since the database last failed.
    std::set<std::string> causas_;
    std::string primeira_causa_;
    std::uint64_t gravadas_com_atraso_ = 0;
    std::uint64_t descartadas_ = 0;
    std::uint64_t descartadas_total_ = 0;

    // change_count() when the open run's row was last known to exist.
    long long alteracoes_vistas_ = -1;
};

}}} // namespace QEL::DB::Model
