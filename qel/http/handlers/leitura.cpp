/*
 * Fills three template streams of a page with the rows of one UPS reading. Each stream first gets
 * fixed notation, the localization and one decimal. Then it gets an optional state row, chosen
 * from the reading's nullable flags, followed by the measured values. A null mains flag blanks
 * every state row. The reading's device is loaded to scale the battery voltage and to decide
 * whether the charger current and temperature rows appear.
 */
#include "qel/http/handlers/leitura.hpp"

#include <iomanip>

#include "qel/db/mapper/fields.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/report/localization.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

// The value takes whatever format the stream holds at that moment, so the precision the caller set
// applies to it.
void write_value_row(std::ostream& out, const char* label, double value, const char* unit) {
    out << "<tr><td><strong>" << label << "</strong></td><td>" << value << unit << "</td></tr>\n";
}

// An empty word writes no row at all, which is how an unknown state is left off the page.
void write_state_row(std::ostream& out, const char* word) {
    if (*word)
        out << "<tr><td class=\"field_label\"><strong>Estado:</strong></td><td class=\"field_estado\">" << word
            << "</td></tr>\n";
}

// A null flag counts as false, so a flag the UPS does not report never selects a state.
bool is_true(const DB::BooleanField& f) { return !f.is_null() && f.value(); }

} // namespace

void campos_evento(Torvi::Template& page, DB::Model::Evento& evento) {
    std::ostream& entrada = page.get_stream("ENTRADA");
    std::ostream& saida = page.get_stream("SAIDA");
    std::ostream& bateria = page.get_stream("BATERIA");
    // These settings stay on the streams and govern every row written to them later.
    for (std::ostream* s : {&entrada, &saida, &bateria}) {
        *s << std::fixed;
        Utils::configure_localization(*s);
        *s << std::setprecision(1);
    }

    const auto& falha = evento.rede_em_falha;
    write_state_row(entrada, falha.is_null() ? "" : (falha.value() ? "Falha" : "OK"));
    write_value_row(entrada, "Tens\xe3o de entrada:", evento.tensao_entrada.value(), " V");
    write_value_row(entrada, "Tens\xe3o de entrada m\xednima:", evento.tensao_entrada_minima.value(), " V");
    write_value_row(entrada, "Tens\xe3o de entrada m\xe1xima:", evento.tensao_entrada_maxima.value(), " V");

    const char* estado_saida;
    // The order of the tests sets the priority: overload, then bypass, then inverter mode, where a
    // mains failure turns "Online" into "Backup". For example, with mains OK, no overload and
    // bypass on, the word is "Bypass". With all three flags false and a non-null inverter flag, it
    // is "Normal".
    if (falha.is_null())
        estado_saida = "";
    else if (is_true(evento.potencia_excessiva))
        estado_saida = "Sobrecarga";
    else if (is_true(evento.bypass_ativo))
        estado_saida = "Bypass";
    else if (is_true(evento.modo_inversor))
        estado_saida = falha.value() ? "Backup" : "Online";
    else if (evento.modo_inversor.is_null())
        estado_saida = "";
    else
        estado_saida = "Normal";
    write_state_row(saida, estado_saida);
    // The literal is split because a hex escape takes every hex digit that follows, and "d" and
    // "a" would join "\xed".
    write_value_row(saida, "Tens\xe3o de sa\xed" "da:", evento.tensao_saida.value(), " V");
    write_value_row(saida, "Carga do nobreak:", evento.carga.value(), " %");

    const char* estado_bateria;
    // A mains failure alone means discharging. Otherwise the charger flag decides, and a null
    // charger flag leaves the row out.
    if (falha.is_null())
        estado_bateria = "";
    else if (falha.value())
        estado_bateria = "Descarregando";
    else if (is_true(evento.carregador_ativo))
        estado_bateria = "Carregando";
    else if (evento.carregador_ativo.is_null())
        estado_bateria = "";
    else
        estado_bateria = "Carregada";
    write_state_row(bateria, estado_bateria);

    // The association must be loaded before it is dereferenced on the next line.
    evento.equipamento_id.load();
    const DB::Model::Equipamento& equipamento = *evento.equipamento_id;
    // The reading holds the voltage of one battery. For example, 13.2 V with 2 batteries shows
    // 26.4 V.
    write_value_row(bateria, "Tens\xe3o da bateria:",
                    evento.tensao_bateria.value() * equipamento.quantidade_baterias.value(), " V");
    if (is_true(equipamento.mede_corrente_carregador)) {
        // The current is shown in whole milliamperes, so 0.35 A becomes 350 mA. Precision goes
        // back to one decimal so the temperature row keeps it.
        bateria << std::setprecision(0);
        write_value_row(bateria, "Corrente do carregador:", 1000 * evento.corrente_carregador.value(), " mA");
        bateria << std::setprecision(1);
    }
    if (is_true(equipamento.mede_temperatura))
        write_value_row(bateria, "Temperatura:", evento.temperatura.value(), " &#176;C");
}

// Prints a nullable boolean in Portuguese, with null written as its own word rather than as false.
std::ostream& operator<<(std::ostream& out, const DB::BooleanField& value) {
    if (value.is_null()) return out << "indefinido";
    return out << (value.value() ? "sim" : "n\xe3o");
}

}}} // namespace QEL::HTTP::Handlers
