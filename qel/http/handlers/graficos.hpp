#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qel/http/handlers/handler.hpp"
#include "qel/ups/serie_recente.hpp"

namespace QEL { namespace DB { namespace Model {
class ConfiguracaoEquipamento;
class Equipamento;
class Evento;
class EventoNormalizadoList;
} } }

namespace QEL { namespace HTTP { namespace Handlers {

// The chart pages draw in the browser; these two feeds give them the data as
// JSON (ISO-8859-1, "text/x-json"). Each request takes what it needs of the
// current device under the controller's lock, so the device cannot change
// halfway through it; the series feed reads its rows after the lock is let
// go, on a read-only connection, and nothing is sent under the lock, so
// neither a query nor a client that reads slowly holds up the UPS link.
//
// Numbers are written in the classic locale whatever the process's locale:
// a decimal comma would make the JSON unreadable to the scripts.

// "/dados_graficos": one item per second of the last 120 seconds, oldest
// first. The seconds the controller's series of recent readings covers show
// the reading taken in that second (the last one of it); the seconds before,
// after a start or a change of device, show the stored run in force, whose
// row holds one averaged reading for the whole run. Seconds before the first
// stored reading are items whose measurements are null, so a chart always
// spans two minutes.
class DadosGraficos : public Handler {
public:
    explicit DadosGraficos(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;

    static const char* const corpo_sem_equipamento;
    // The body for the stored runs' `serie`, read for `equipamento`.
    // Battery voltages are the bank's: the per-battery values times the
    // device's battery count.
    static std::string json(const DB::Model::Equipamento& equipamento, const DB::Model::EventoNormalizadoList& serie);
    // The body for the window [inicio, fim]: from the first second
    // `recentes` (SerieRecente::janela of that window) covers, the reading in
    // force at each second; before it, `serie` (the stored runs over the same
    // window), which may be null when `recentes` covers the whole window.
    static std::string json(const DB::Model::Equipamento& equipamento, const boost::posix_time::ptime& inicio,
                            const boost::posix_time::ptime& fim, const std::vector<UPS::LeituraSegundo>& recentes,
                            const DB::Model::EventoNormalizadoList* serie);
    // True when `recentes` gives the reading in force at `inicio` and so
    // covers every second from it on.
    static bool cobre_inicio(const std::vector<UPS::LeituraSegundo>& recentes, const boost::posix_time::ptime& inicio);

private:
    // Charts poll this feed every few seconds from every open page; within
    // one second, with nothing written to the database and no new reading
    // in the recent series, the answer is the same, so it is computed once.
    struct Memoria {
        std::mutex mutex;
        int equipamento_id = 0;
        long long alteracoes = -1;
        long long segundo = -1;
        std::uint64_t versao_serie = 0;
        std::string corpo;
    };
    Memoria memoria_;
};

// "/dados_graficos_gauge": the open run's accumulated reading and the
// nominal values the dials are scaled by.
class DadosGraficosGauge : public Handler {
public:
    explicit DadosGraficosGauge(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;

    static const char* const corpo_sem_equipamento;
    // The body for `leitura`; the battery voltage is the whole bank's
    // (quantidade_baterias times the per-battery reading) and
    // `configuracao` gives the nominal charger current.
    static std::string json(const DB::Model::Equipamento& equipamento,
                            const DB::Model::ConfiguracaoEquipamento& configuracao,
                            const DB::Model::Evento& leitura);
};

// "/graficos": the two-minute charts (script "graficos").
class Graficos : public Handler {
public:
    explicit Graficos(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// "/graficos_gauge": the dials (script "graficos_gauge").
class GraficosGauge : public Handler {
public:
    explicit GraficosGauge(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
