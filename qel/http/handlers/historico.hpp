#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/consultas.hpp"
#include "torvi/http/session.hpp"

namespace QEL { namespace Server { class Manager; } }

// What the three history lists (readings, events, log) and their CSV
// exports share: the filters, the paging arithmetic, the text escaping of
// their rows and the start of a CSV response.
namespace QEL { namespace HTTP { namespace Handlers { namespace Historico {

// Records per page: the offsets, the rows shown and the paginator agree on it.
constexpr int registros_por_pagina = 20;

// Records an export holds in memory at a time (see Fatias).
constexpr std::size_t registros_por_fatia = 1000;

// Newest first, for every list and export.
extern const char* const ordem;

// A date typed as "%d/%m/%Y" (day and month of one or two digits, a year of
// four) turned into "YYYYMMDD", the date part of a stored timestamp.
// Throws std::invalid_argument naming the text when it is not a calendar
// date in that form.
std::string data_filtro(const std::string& texto);

// The id of the current device, or nothing when none is connected. The
// controller's lock is let go on return, before any query: see
// DB::Consultas for the lock order.
std::optional<int> equipamento_conectado(Server::Manager& manager);

// The device whose history the pages and exports show: the connected one,
// or, when none is (the link went down with the power, which is when the
// history matters most), the device of the latest stored record. Nothing
// when no record names a device.
struct EquipamentoHistorico {
    int id;
    bool conectado;
};
std::optional<EquipamentoHistorico> equipamento_historico(Server::Manager& manager);

// How many batteries the device has in series (1 when unknown): the
// readings store one battery's voltage, the pages show the bank's.
int quantidade_baterias(Server::Manager& manager, int equipamento_id);

// The notice above a history of a device that is not connected (HTML,
// ISO-8859-1); empty when it is.
std::string aviso_historico(const EquipamentoHistorico& equipamento);

// Dates of a filter checked as the pages take them: a malformed one ends
// the request with 400 and a page that gives the expected form
// ("dd/mm/aaaa").
void validar_datas(const std::string& data_inicio, const std::string& data_fim);
// A parameter that must be an integer (or absent, giving `padrao`): any
// other text ends the request with 400 naming it.
int parametro_inteiro(const Torvi::HTTP::Params& params, const std::string& nome, int padrao);

// Offset of the first record of page `pagina` (1 for the first page); 0 for
// page 0 or a negative one.
int primeiro_registro(int pagina);

// One page of the rows of T that match `condicao`, newest first, into
// `linhas` (passed empty); returns how many match in all.
template <class T>
int ler_pagina(DB::BasicORMapper& mapper, const DB::Conditions& condicao, int pagina, std::vector<T>& linhas) {
    const int total = mapper.count_objects(T::table_name(), condicao);
    mapper.load(linhas, condicao, DB::OrderBy(ordem), DB::Limit(registros_por_pagina, primeiro_registro(pagina)));
    return total;
}

// The readings of one device, optionally limited to whole days: an empty
// date leaves that side open. The dates travel as bound parameters; throws
// like data_filtro() for a malformed one.
DB::Conditions condicao_dados(int equipamento_id, const std::string& data_inicio, const std::string& data_fim);

// The events of one device: of type `tipo_evento` (an integer text) when
// not empty, else every kind but the readings (types above 0, a range of
// the index on (equipamento_id, tipo, created_at); "tipo <> 0" would scan
// every reading of the device). Throws std::invalid_argument for a type
// that is not an integer.
DB::Conditions condicao_eventos(int equipamento_id, const std::string& tipo_evento);
// The same within whole days, as condicao_dados() takes them.
DB::Conditions condicao_eventos(int equipamento_id, const std::string& tipo_evento, const std::string& data_inicio,
                                const std::string& data_fim);

// True only for a POST whose "delete" is "1": a link or a reload (a GET)
// must never clear a history.
bool pedido_de_exclusao(Torvi::HTTP::Session& session, const Torvi::HTTP::Params& params);

// One CSV field: unchanged unless it holds ";", a double quote or a line
// break, which would shift the columns or split the record; then it is
// quoted, with inner quotes doubled.
std::string campo_csv(const std::string& texto);

// Reads the records of T that match a condition newest first, `tamanho` at a
// time, so that an export of any size holds one slice in memory instead of
// the whole result. The order is "created_at DESC" as the engine gives it
// from the index on the timestamp (ties by id, descending), and records
// without a timestamp come last, as they do in that order.
//
// Each slice resumes after the last record of the previous one (keyset, not
// an offset), so a slice never walks over the records already read, and
// records added meanwhile (always newer) stay out of the export. The slices
// after the first use `seguintes`: the same records without an upper bound
// on created_at, since the cursor is then the upper bound. With both, the
// engine would take the condition's bound for its index range and walk down
// from it to the cursor on every slice, and the export would cost the
// square of its size.
//
// Each slice borrows a read-only connection for its query only, so a
// client that downloads slowly holds none between slices.
//
// T is a record with `id` and `created_at`.
template <typename T>
class Fatias {
public:
    Fatias(DB::Consultas& consultas, DB::Conditions primeira, DB::Conditions seguintes, std::size_t tamanho)
        : consultas_(consultas), primeira_(std::move(primeira)), seguintes_(std::move(seguintes)), tamanho_(tamanho) {}

    // Replaces `fatia` by the next slice; false (and `fatia` empty) once
    // every record was read.
    bool proxima(std::vector<T>& fatia);

private:
    enum class Fase { com_data, sem_data, fim };

    DB::Consultas& consultas_;
    const DB::Conditions primeira_;
    const DB::Conditions seguintes_;
    const std::size_t tamanho_;
    Fase fase_ = Fase::com_data;
    bool continua_ = false;  // a slice of the current phase was read
    std::string ultimo_created_at_;
    int ultimo_id_ = 0;
};

template <typename T>
bool Fatias<T>::proxima(std::vector<T>& fatia) {
    fatia.clear();
    while (fase_ != Fase::fim) {
        const bool sem_data = fase_ == Fase::sem_data;
        const DB::Conditions& condicao = continua_ ? seguintes_ : primeira_;
        const std::string base = condicao.make_where();
        std::string where = base.empty() ? std::string() : "(" + base + ") AND ";
        where += sem_data ? "created_at IS NULL" : "created_at IS NOT NULL";
        if (continua_)
            where += sem_data ? " AND id < :fatia_id" : " AND (created_at, id) < (:fatia_created_at, :fatia_id)";
        DB::Conditions consulta(where);
        for (const auto& par : condicao) consulta.add(par.first, par.second);
        if (continua_) {
            if (!sem_data) consulta("fatia_created_at", ultimo_created_at_);
            consulta("fatia_id", ultimo_id_);
        }
        {
            auto leitura = consultas_.emprestar();
            leitura->load(fatia, consulta, DB::OrderBy(sem_data ? "id DESC" : "created_at DESC, id DESC"),
                          DB::Limit(static_cast<int>(tamanho_)));
        }
        if (!fatia.empty()) {
            ultimo_created_at_ = fatia.back().created_at.to_db_text();
            ultimo_id_ = fatia.back().id.value();
            continua_ = true;
        }
        if (fatia.size() < tamanho_) {
            fase_ = sem_data ? Fase::fim : Fase::sem_data;
            continua_ = false;
        }
        if (!fatia.empty()) return true;
    }
    return false;
}

// Sends the headers of a CSV export ("text/csv", no chunking: the body ends
// when the connection closes) and returns the body stream, localised and
// set to fixed notation with one decimal.
std::ostream& iniciar_csv(Torvi::HTTP::Session& session);

}}}} // namespace QEL::HTTP::Handlers::Historico
