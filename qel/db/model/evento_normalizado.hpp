#pragma once
#include <cstddef>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qel/db/model/evento.hpp"

namespace QEL { namespace DB { namespace Model {

// One second of the per-second series: the data row in force at that second
// (the latest row created at or before it).
class EventoNormalizado {
public:
    EventoNormalizado(const Evento& evento, const boost::posix_time::ptime& momento, long offset)
        : evento_(&evento), momento_(momento), offset_(offset) {}

    // One of the rows of the list the entry came from; valid while that list
    // lives.
    const Evento& evento() const { return *evento_; }
    // The second this entry stands for.
    const boost::posix_time::ptime& momento() const { return momento_; }
    // Whole seconds from the window's start to momento().
    long offset() const { return offset_; }

    // Copying and assigning copy the reference to the row, never the row:
    // many entries share one row, and writing through one of them would
    // change every other second that row covers.

private:
    const Evento* evento_;
    boost::posix_time::ptime momento_;
    long offset_;
};

// The data rows (tipo 0) of every UPS in the database turned into one entry
// per second, from the first second some row covers up to `fim`, without
// gaps. Rows are stored once per run of similar readings, valid until the
// next row; charts need a value per second.
//
// Move-only: the entries point into the list's own rows. Moving keeps them
// valid (the vectors hand over their storage), a copy would not.
class EventoNormalizadoList {
public:
    // Reads the rows of [inicio, fim] (both inclusive, second resolution)
    // and, unless a row sits exactly at `inicio`, the last data row before
    // it; at most two queries. Database errors propagate.
    EventoNormalizadoList(BasicORMapper& mapper, const boost::posix_time::ptime& inicio,
                          const boost::posix_time::ptime& fim);

    EventoNormalizadoList(const EventoNormalizadoList&) = delete;
    EventoNormalizadoList& operator=(const EventoNormalizadoList&) = delete;
    EventoNormalizadoList(EventoNormalizadoList&&) = default;
    EventoNormalizadoList& operator=(EventoNormalizadoList&&) = default;

    // Rebuilds the entries from the rows. A row covers the seconds from its
    // created_at (or `inicio`, if later) to one second before the next row
    // (or to `fim`); a row followed by another in the same second covers
    // nothing.
    void calc_eventos_normalizados();

    // Seconds of the window before the first entry: its offset, or, with no
    // entry at all, the window's length fim - inicio + 1 (0 if fim is before
    // inicio or a bound is not a date). The chart feed writes that many empty
    // points first.
    long empty_count_at_beggining() const;

    const boost::posix_time::ptime& inicio() const { return inicio_; }
    const boost::posix_time::ptime& fim() const { return fim_; }
    // The rows read, ascending created_at.
    const std::vector<Evento>& eventos() const { return eventos_; }
    // The series, ascending time.
    const std::vector<EventoNormalizado>& eventos_normalizados() const { return eventos_normalizados_; }

    using const_iterator = std::vector<EventoNormalizado>::const_iterator;
    const_iterator begin() const { return eventos_normalizados_.begin(); }
    const_iterator end() const { return eventos_normalizados_.end(); }
    std::size_t size() const { return eventos_normalizados_.size(); }
    bool empty() const { return eventos_normalizados_.empty(); }

private:
    std::vector<Evento> eventos_;
    std::vector<EventoNormalizado> eventos_normalizados_;
    boost::posix_time::ptime inicio_;
    boost::posix_time::ptime fim_;
};

}}} // namespace QEL::DB::Model
