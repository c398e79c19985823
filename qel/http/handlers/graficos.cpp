#include "qel/http/handlers/graficos.hpp"

#include <Poco/Net/HTTPServerResponse.h>

#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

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

} // namespace

const char* const DadosGraficos::corpo_sem_equipamento = "{\"eventos\":[],\"status\":\"erro\"}";
const char* const DadosGraficosGauge::corpo_sem_equipamento = "{\"evento\":{},\"status\":\"erro\"}";

std::string DadosGraficos::json(const DB::Model::Equipamento& equipamento,
                                const DB::Model::EventoNormalizadoList& serie) {
    JsonStream out;
    out << "{\"eventos\":[";
    // The series runs without gaps from its first second to the end of the
    // window, so filler plus entries make up the whole window. The separator
    // goes before every item but the first, which keeps the array well
    // formed whatever the counts.
    bool primeiro = true;
    auto separador = [&] {
        if (!primeiro) out << ',';
        primeiro = false;
    };
    const long vazios = serie.empty_count_at_beggining();
    for (long i = 0; i < vazios; ++i) {
        separador();
        out << '{';
        write_flags(out, equipamento);
        out << "\"tensao_entrada\":null,\"tensao_saida\":null,\"carga\":null,\"tensao_bateria\":null,"
               "\"temperatura\":null,\"corrente_carregador\":null}";
    }
    for (const DB::Model::EventoNormalizado& entrada : serie) {
        const DB::Model::Evento& evento = entrada.evento();
        separador();
        out << '{';
        write_flags(out, equipamento);
        write_medida(out, "tensao_entrada", evento.tensao_entrada);
        out << ',';
        write_medida(out, "tensao_saida", evento.tensao_saida);
        out << ',';
        write_medida(out, "carga", evento.carga);
        out << ',';
        write_medida(out, "tensao_bateria", evento.tensao_bateria);
        out << ',';
        write_medida(out, "temperatura", evento.temperatura);
        out << ',';
        write_miliamperes(out, "corrente_carregador", evento.corrente_carregador.value());
        out << '}';
    }
    out << "],\"status\":\"ok\"}";
    return out.str();
}

void DadosGraficos::handle(Session& session) {
    // A copy of the device, taken under the controller's lock; the series is
    // read after the lock is let go, on a read-only connection, so neither
    // the query nor a slow client ever holds up the UPS link.
    std::optional<DB::Model::Equipamento> equipamento;
    {
        auto atual = manager().controller().equipamento_atual();
        if (atual) equipamento = *atual;
    }
    std::string body;
    if (!equipamento) {
        body = corpo_sem_equipamento;
    } else {
        using namespace boost::posix_time;
        const ptime fim = DB::DateTimeField::now().value();
        // Read before the series: a write that lands in between changes the
        // count, so the next request computes again. Every write goes
        // through the read-write connection, whose count this is.
        const long long alteracoes = manager().mapper().change_count();
        const long long segundo = (fim - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
        const int id = equipamento->id.value();
        std::lock_guard<std::mutex> lock(memoria_.mutex);
        if (memoria_.alteracoes == alteracoes && memoria_.segundo == segundo && memoria_.equipamento_id == id) {
            body = memoria_.corpo;
        } else {
            const auto serie = equipamento->get_evento_normalizado_list(*manager().consultas().emprestar(),
                                                                        fim - seconds(kJanela - 1), fim);
            body = json(*equipamento, serie);
            memoria_.alteracoes = alteracoes;
            memoria_.segundo = segundo;
            memoria_.equipamento_id = id;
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
