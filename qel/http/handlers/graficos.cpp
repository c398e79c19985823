#include "qel/http/handlers/graficos.hpp"

#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qel/db/mapper/consultas.hpp"
#include "qel/db/mapper/fields.hpp"
#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/evento_normalizado.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/leitura.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

const char* const kJsonType = "text/x-json; charset=iso-8859-1";
const char* const kTemplate = "web/views/graficos.html";
// "Histogramas de medições" / "Mostradores de medições" in ISO-8859-1; the
// literal is split so that the "e" is not read as part of the hex escape.
const char* const kTituloGraficos = "Histogramas de medi\xe7\xf5" "es";
const char* const kTituloGauge = "Mostradores de medi\xe7\xf5" "es";

// The seconds the chart feed spans: fim - 119 s to fim, both inclusive.
const int kJanela = 120;

// A stream for JSON: classic locale (a point, no grouping) whatever the
// global or environment locale, fixed notation.
class JsonStream : public std::ostringstream {
public:
    JsonStream() {
        imbue(std::locale::classic());
        *this << std::fixed;
    }
};

void write_number(std::ostream& out, double value, int decimals) {
    out << std::setprecision(decimals) << value;
}

// Volts, percent and degrees: 1 decimal. A null measurement reads as 0.
void write_medida(std::ostream& out, const char* name, const DB::NumericField<double>& value) {
    out << '"' << name << "\":";
    write_number(out, value.value(), 1);
}

// Amperes go out as milliamperes without decimals.
void write_miliamperes(std::ostream& out, const char* name, double amperes) {
    out << '"' << name << "\":";
    write_number(out, 1000 * amperes, 0);
}

void write_flags(std::ostream& out, const DB::Model::Equipamento& equipamento) {
    out << "\"mede_corrente_carregador\":\"" << equipamento.mede_corrente_carregador << "\","
        << "\"mede_temperatura\":\"" << equipamento.mede_temperatura << "\",";
}

void send_json(Session& session, const std::string& body) {
    session.response().setContentType(kJsonType);
    session.response().send() << body;
}

// The measurements of one item of the series, whether a stored row or a
// reading of the recent series gives them.
struct Medidas {
    double entrada, saida, carga, bateria, temperatura, corrente;
};

Medidas medidas(const DB::Model::Evento& evento) {
    return {evento.tensao_entrada.value(), evento.tensao_saida.value(),  evento.carga.value(),
            evento.tensao_bateria.value(), evento.temperatura.value(), evento.corrente_carregador.value()};
}

Medidas medidas(const UPS::LeituraSegundo& leitura) {
    return {leitura.tensao_entrada, leitura.tensao_saida, leitura.carga,
            leitura.tensao_bateria, leitura.temperatura,  leitura.corrente_carregador};
}

void write_item(std::ostream& out, const DB::Model::Equipamento& equipamento, int baterias, const Medidas& m) {
    out << '{';
    write_flags(out, equipamento);
    out << "\"tensao_entrada\":";
    write_number(out, m.entrada, 1);
    out << ",\"tensao_saida\":";
    write_number(out, m.saida, 1);
    out << ",\"carga\":";
    write_number(out, m.carga, 1);
    // The bank, like the dial and every other page.
    out << ",\"tensao_bateria\":";
    write_number(out, m.bateria * baterias, 1);
    out << ",\"temperatura\":";
    write_number(out, m.temperatura, 1);
    out << ',';
    write_miliamperes(out, "corrente_carregador", m.corrente);
    out << '}';
}

void write_vazio(std::ostream& out, const DB::Model::Equipamento& equipamento) {
    out << '{';
    write_flags(out, equipamento);
    out << "\"tensao_entrada\":null,\"tensao_saida\":null,\"carga\":null,\"tensao_bateria\":null,"
           "\"temperatura\":null,\"corrente_carregador\":null}";
}

} // namespace

const char* const DadosGraficos::corpo_sem_equipamento = "{\"eventos\":[],\"status\":\"erro\"}";
const char* const DadosGraficosGauge::corpo_sem_equipamento = "{\"evento\":{},\"status\":\"erro\"}";

std::string DadosGraficos::json(const DB::Model::Equipamento& equipamento,
                                const DB::Model::EventoNormalizadoList& serie) {
    return json(equipamento, serie.inicio(), serie.fim(), {}, &serie);
}

bool DadosGraficos::cobre_inicio(const std::vector<UPS::LeituraSegundo>& recentes,
                                 const boost::posix_time::ptime& inicio) {
    return !recentes.empty() && !inicio.is_special() && recentes.front().momento <= inicio;
}

std::string DadosGraficos::json(const DB::Model::Equipamento& equipamento, const boost::posix_time::ptime& inicio,
                                const boost::posix_time::ptime& fim,
                                const std::vector<UPS::LeituraSegundo>& recentes,
                                const DB::Model::EventoNormalizadoList* serie) {
    using boost::posix_time::seconds;
    // One item per second of the window; none for a window that is not one.
    const long segundos = inicio.is_special() || fim.is_special()
                              ? 0
                              : std::max(0L, static_cast<long>((fim - inicio).total_seconds()) + 1);
    // The recent readings take over from their first second (from the
    // window's start when the reading in force then is among them).
    long cobertura = segundos;
    if (!recentes.empty())
        cobertura = std::min(segundos, std::max(0L, static_cast<long>((recentes.front().momento - inicio).total_seconds())));
    // Before that, the stored series: filler up to its first entry, then one
    // entry per second without gaps.
    const long vazios = serie ? serie->empty_count_at_beggining() : segundos;
    // A device that does not say how many batteries it has counts as one.
    const int baterias =
        equipamento.quantidade_baterias.value() > 0 ? equipamento.quantidade_baterias.value() : 1;

    JsonStream out;
    out << "{\"eventos\":[";
    std::size_t r = 0;
    for (long i = 0; i < segundos; ++i) {
        if (i > 0) out << ',';
        if (i >= cobertura) {
            // The latest reading at or before this second.
            const boost::posix_time::ptime momento = inicio + seconds(i);
            while (r + 1 < recentes.size() && recentes[r + 1].momento <= momento) ++r;
            write_item(out, equipamento, baterias, medidas(recentes[r]));
        } else if (serie && i >= vazios && static_cast<std::size_t>(i - vazios) < serie->size()) {
            write_item(out, equipamento, baterias, medidas(serie->eventos_normalizados()[i - vazios].evento()));
        } else {
            write_vazio(out, equipamento);
        }
    }
    out << "],\"status\":\"ok\"}";
    return out.str();
}

void DadosGraficos::handle(Session& session) {
    using namespace boost::posix_time;
    // The window ends at the second the request is answered in, fixed before
    // the recent readings are copied: a reading of the next second waits for
    // the next request.
    const ptime fim = DB::DateTimeField::now().value();
    const ptime inicio = fim - seconds(kJanela - 1);
    // Copies of the device and of its recent readings in the window, taken
    // under the controller's lock; the stored series is read after the lock
    // is let go, on a read-only connection, so neither the query nor a slow
    // client ever holds up the UPS link.
    std::optional<DB::Model::Equipamento> equipamento;
    std::vector<UPS::LeituraSegundo> recentes;
    std::uint64_t versao_serie = 0;
    {
        auto atual = manager().controller().equipamento_atual();
        if (atual) {
            equipamento = *atual;
            const UPS::SerieRecente& serie = atual.serie_recente();
            recentes = serie.janela(atual->id.value(), inicio, fim);
            versao_serie = serie.versao();
        }
    }
    std::string body;
    if (!equipamento) {
        body = corpo_sem_equipamento;
    } else {
        // Read before the series: a write that lands in between changes the
        // count, so the next request computes again. Every write goes
        // through the read-write connection, whose count this is.
        const long long alteracoes = manager().mapper().change_count();
        const long long segundo = (fim - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
        const int id = equipamento->id.value();
        std::lock_guard<std::mutex> lock(memoria_.mutex);
        if (memoria_.alteracoes == alteracoes && memoria_.segundo == segundo && memoria_.equipamento_id == id &&
            memoria_.versao_serie == versao_serie) {
            body = memoria_.corpo;
        } else {
            // The database is asked only for the seconds the recent readings
            // do not cover: after the first two minutes of a device, never.
            std::optional<DB::Model::EventoNormalizadoList> armazenada;
            if (!cobre_inicio(recentes, inicio))
                armazenada.emplace(
                    equipamento->get_evento_normalizado_list(*manager().consultas().emprestar(), inicio, fim));
            body = json(*equipamento, inicio, fim, recentes, armazenada ? &*armazenada : nullptr);
            memoria_.alteracoes = alteracoes;
            memoria_.segundo = segundo;
            memoria_.equipamento_id = id;
            memoria_.versao_serie = versao_serie;
            memoria_.corpo = body;
        }
    }
    send_json(session, body);
}

std::string DadosGraficosGauge::json(const DB::Model::Equipamento& equipamento,
                                     const DB::Model::ConfiguracaoEquipamento& configuracao,
                                     const DB::Model::Evento& leitura) {
    JsonStream out;
    out << "{\"evento\":{";
    out << "\"tensao_entrada_nominal\":";
    write_number(out, equipamento.tensao_entrada_nominal.value(), 1);
    out << ",\"tensao_saida_nominal\":";
    write_number(out, equipamento.tensao_saida_nominal.value(), 1);
    out << ",\"quantidade_baterias\":" << equipamento.quantidade_baterias.value() << ',';
    write_miliamperes(out, "corrente_nominal_carregador", configuracao.corrente_carregador.value());
    out << ',';
    write_flags(out, equipamento);
    write_medida(out, "tensao_entrada", leitura.tensao_entrada);
    out << ',';
    write_medida(out, "tensao_saida", leitura.tensao_saida);
    out << ',';
    write_medida(out, "carga", leitura.carga);
    out << ",\"tensao_bateria\":";
    write_number(out, equipamento.quantidade_baterias.value() * leitura.tensao_bateria.value(), 1);
    out << ',';
    write_medida(out, "temperatura", leitura.temperatura);
    out << ',';
    write_miliamperes(out, "corrente_carregador", leitura.corrente_carregador.value());
    out << "},\"status\":\"ok\"}";
    return out.str();
}

void DadosGraficosGauge::handle(Session& session) {
    // Copies taken under the controller's lock; the answer is built after.
    std::optional<DB::Model::Equipamento> equipamento;
    std::optional<DB::Model::ConfiguracaoEquipamento> configuracao;
    {
        auto atual = manager().controller().equipamento_atual();
        if (atual) {
            // Throws when the configuration cannot be read: the request then
            // ends on the error path with nothing sent.
            atual->configuracao_equipamento_id.load();
            configuracao = *atual->configuracao_equipamento_id;
            equipamento = *atual;
        }
    }
    send_json(session, equipamento ? json(*equipamento, *configuracao, equipamento->evento_efetivo)
                                   : std::string(corpo_sem_equipamento));
}

namespace {

// Only the presence of a device matters to the chart pages; the controller's
// lock is let go before their files are read and sent.
bool conectado(Server::Manager& manager) { return static_cast<bool>(manager.controller().equipamento_atual()); }

} // namespace

// Both chart pages are the same small template; the scripts they list draw
// into it.
void Graficos::handle(Session& session) {
    if (!conectado(manager())) {
        send_no_device_message(session, kTituloGraficos);
        return;
    }
    Torvi::Template page(kTemplate);
    page.get_stream("TITLE") << kTituloGraficos;
    send_with_layout(session, page, {"jquery", "jquery.flot", "jquery.timers", "graficos"}, {"excanvas.compiled"},
                     {"ui-lightness/jquery-ui", "graficos"});
}

void GraficosGauge::handle(Session& session) {
    if (!conectado(manager())) {
        send_no_device_message(session, kTituloGauge);
        return;
    }
    Torvi::Template page(kTemplate);
    page.get_stream("TITLE") << kTituloGauge;
    send_with_layout(session, page, {"jquery", "jquery.timers", "dojo/dojo/dojo", "graficos_gauge"}, {},
                     {"dojo/_Gauge", "dojo/tundra", "graficos"});
}

}}} // namespace QEL::HTTP::Handlers
