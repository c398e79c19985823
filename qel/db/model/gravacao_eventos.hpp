#pragma once

namespace QEL { namespace DB {

class BasicORMapper;

namespace Model {

class Evento;

// Where the rows of a device's history go. Equipamento decides which rows
// exist (its run rule); a GravacaoEventos decides when they reach the
// database.
class GravacaoEventos {
public:
    virtual ~GravacaoEventos() = default;

    // INSERTs a new row (its id is null) and sets the id once it is stored.
    virtual void inserir(Evento& linha) = 0;

    // Writes a run's accumulated values over the run's own data row, and only
    // over it. When that row is gone (the data rows were deleted, and SQLite
    // may have given its id to a newer event row), the run is INSERTed anew
    // and `execucao` gets the new id.
    virtual void reescrever(Evento& execucao) = 0;
};

// Writes at once through the mapper; a database error reaches the caller.
class GravacaoImediata : public GravacaoEventos {
public:
    explicit GravacaoImediata(BasicORMapper& mapper) : mapper_(mapper) {}

    void inserir(Evento& linha) override;
    void reescrever(Evento& execucao) override;

private:
    BasicORMapper& mapper_;
};

// The write-back of a run: an UPDATE of the row with the run's id that also
// requires tipo 0 and the run's created_at, since an id alone may belong to
// an event row by now; when it changes nothing, an INSERT of the run, which
// then carries the new id. An execucao without id is simply INSERTed.
void reescrever_execucao(BasicORMapper& mapper, Evento& execucao);

} // namespace Model
}} // namespace QEL::DB
