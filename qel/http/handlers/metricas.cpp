/*
 * Exposes UPS link health, the last reading, the rejection counters and the delivery counts as
 * Prometheus text. amostra copies everything into an AmostraMetricas first. The device values come
 * from the controller's current equipment and the counters from the link, the notifications and
 * the client list, plus two optional callbacks. escrever_metricas then formats that copy, so no
 * service is touched while text is produced. handle writes into a string stream and sends it with
 * the exposition content type.
 */
#include "qel/http/handlers/metricas.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"

#include <Poco/Net/HTTPServerResponse.h>

#include <locale>
#include <sstream>

#include "qel/computadores/client_list.hpp"
#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

// A null field becomes an absent value, so its gauge gets HELP and TYPE lines but no sample.
std::optional<double> valor(const DB::NumericField<double>& campo) {
    if (campo.is_null()) return std::nullopt;
    return campo.value();
}

void familia(std::ostream& out, const char* nome, const char* tipo, const char* ajuda) {
    out << "# HELP " << nome << ' ' << ajuda << "\n# TYPE " << nome << ' ' << tipo << '\n';
}

void medida(std::ostream& out, const char* nome, const char* ajuda, const std::optional<double>& v) {
    familia(out, nome, "gauge", ajuda);
    if (v) out << nome << ' ' << *v << '\n';
}

// Writes a pair of counter families, sent and failed, with one line per channel. An empty label
// name writes no braces, so prefix "qelups_client_requests" with a count of 5 gives
// "qelups_client_requests_sent_total 5".
void envios(std::ostream& out, const char* prefixo, const char* rotulo,
            const std::vector<std::pair<const char*, Torvi::ContagemEnvios::Retrato>>& canais,
            const char* ajuda_enviados, const char* ajuda_falhas) {
    const std::string enviados = std::string(prefixo) + "_sent_total";
    const std::string falhas = std::string(prefixo) + "_failed_total";
    familia(out, enviados.c_str(), "counter", ajuda_enviados);
    // All sent lines come before the failed family's HELP, so each family's samples stay together
    // under their own header.
    for (const auto& [canal, r] : canais) {
        out << enviados;
        if (*rotulo) out << '{' << rotulo << "=\"" << canal << "\"}";
        out << ' ' << r.enviados << '\n';
    }
    familia(out, falhas.c_str(), "counter", ajuda_falhas);
    for (const auto& [canal, r] : canais) {
        out << falhas;
        if (*rotulo) out << '{' << rotulo << "=\"" << canal << "\"}";
        out << ' ' << r.falhas << '\n';
    }
}

} // namespace

void escrever_metricas(std::ostream& out, const AmostraMetricas& a) {
    // The classic locale keeps the decimal point a dot whatever the process locale is, so 127.5
    // never appears as "127,5".
    out.imbue(std::locale::classic());
    familia(out, "qelups_link_up", "gauge", "1 while a UPS answers on the serial line, 0 otherwise.");
    out << "qelups_link_up " << (a.conectado ? 1 : 0) << '\n';
    familia(out, "qelups_ups_status", "gauge", "State flags of the last reading (1 set, 0 clear).");
    for (const auto& [nome, ligado] : a.estados)
        out << "qelups_ups_status{flag=\"" << nome << "\"} " << (ligado ? 1 : 0) << '\n';
    medida(out, "qelups_input_voltage_volts", "Input (mains) voltage.", a.tensao_entrada);
    medida(out, "qelups_output_voltage_volts", "Output voltage.", a.tensao_saida);
    medida(out, "qelups_battery_voltage_volts", "Battery voltage.", a.tensao_bateria);
    medida(out, "qelups_load_percent", "Output load, percent of the rated power.", a.carga);
    medida(out, "qelups_temperature_celsius", "UPS temperature.", a.temperatura);
    familia(out, "qelups_seconds_on_battery", "gauge", "Seconds since the mains failed; 0 on mains.");
    out << "qelups_seconds_on_battery " << a.segundos_em_bateria << '\n';
    familia(out, "qelups_frames_rejected_total", "counter", "Readings from the UPS refused, by reason.");
    // The index is cast to MotivoRejeicao, so the array's order is that of the enum's values.
    for (std::size_t i = 0; i < a.rejeicoes.size(); ++i)
        out << "qelups_frames_rejected_total{reason=\""
            << UPS::motivo_rejeicao_text(static_cast<UPS::MotivoRejeicao>(i)) << "\"} " << a.rejeicoes[i] << '\n';
    // Label values without blanks, in the order of MotivoQuadro.
    static const char* const motivos_quadro[UPS::Protocol::MOTIVOS_QUADRO] = {"comprimento", "checksum", "byte_final",
                                                                             "tipo_desconhecido"};
    // a.quadros has MOTIVOS_QUADRO entries, the size of the name table above, so each index has a
    // label.
    familia(out, "qelups_serial_frames_rejected_total", "counter", "Frames dropped on the serial line, by reason.");
    for (std::size_t i = 0; i < a.quadros.size(); ++i)
        out << "qelups_serial_frames_rejected_total{reason=\"" << motivos_quadro[i] << "\"} " << a.quadros[i] << '\n';
    // E-mail and SMS share each family and are told apart by the "channel" label.
    envios(out, "qelups_notifications", "channel", {{"email", a.email}, {"sms", a.sms}},
           "Notices delivered (e-mail messages accepted by the SMTP server, SMS confirmed by the modem).",
           "Notices that failed for good (after the last retry).");
    // Client requests form a single unlabeled series.
    envios(out, "qelups_client_requests", "", {{"", a.clientes}},
           "Shutdown and cancel requests the client agents accepted.",
           "Shutdown and cancel requests refused by the client or left without an answer.");
}

AmostraMetricas Metricas::amostra() {
    AmostraMetricas a;
    {
        // Only copies under the controller's lock: the text is written after.
        auto atual = manager().controller().equipamento_atual();
        // An empty result means no UPS is identified; link_up is then 0 and every device value
        // stays absent.
        a.conectado = static_cast<bool>(atual);
        // Until the first reading of the run arrives, the gauges and flags are left out rather
        // than reported as zero.
        if (a.conectado && atual->contagem_efetivo > 0) {
            const DB::Model::Evento& e = atual->evento_efetivo;
            a.tensao_entrada = valor(e.tensao_entrada);
            a.tensao_saida = valor(e.tensao_saida);
            a.tensao_bateria = valor(e.tensao_bateria);
            a.carga = valor(e.carga);
            a.temperatura = valor(e.temperatura);
            const std::pair<const char*, const DB::BooleanField*> flags[] = {
                {"rede_em_falha", &e.rede_em_falha},       {"bateria_baixa", &e.bateria_baixa},
                {"potencia_excessiva", &e.potencia_excessiva}, {"modo_inversor", &e.modo_inversor},
                {"bypass_ativo", &e.bypass_ativo},         {"carregador_ativo", &e.carregador_ativo},
                {"queda_abrupta_rede", &e.queda_abrupta_rede},
            };
            // Flags that are null are skipped, so no status line claims a state the UPS did not
            // report.
            for (const auto& [nome, campo] : flags)
                if (!campo->is_null()) a.estados.emplace_back(nome, campo->value());
        }
    }
    // Both sources are optional: an empty function leaves the default (0 seconds, or an empty
    // snapshot).
    if (fontes_.segundos_em_bateria) a.segundos_em_bateria = fontes_.segundos_em_bateria();
    for (std::size_t i = 0; i < a.rejeicoes.size(); ++i)
        a.rejeicoes[i] = manager().controller().rejeicoes(static_cast<UPS::MotivoRejeicao>(i));
    // The whole per-reason array is copied in one assignment.
    a.quadros = manager().ups_link().quadros_rejeitados().por_motivo;
    a.email = manager().notificacoes().envios().retrato();
    if (fontes_.envios_sms) a.sms = fontes_.envios_sms();
    a.clientes = manager().client_list().envios().retrato();
    return a;
}

void Metricas::handle(Session& session) {
    std::ostringstream texto;
    escrever_metricas(texto, amostra());
    session.response().setContentType(content_type);
    session.response().send() << texto.str();
}

}}} // namespace QEL::HTTP::Handlers
