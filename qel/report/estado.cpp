/*
 * Writes the device report in four titled sections: identification, device configuration, the
 * server's serial port and the current readings. A local helper holds the stream and the label
 * width, and writes each item as a label, a value and a flushed line end.
 */
#include "qel/report/estado.hpp"

#include <iomanip>
#include <ostream>

#include "qel/db/model/equipamento.hpp"
#include "qel/report/boolean_text.hpp"
#include "qel/report/localization.hpp"
#include "qel/config/config.hpp"

namespace QEL { namespace Report {

using DB::BooleanField;
using DB::NumericField;
using DB::Model::ConfiguracaoEquipamento;
using DB::Model::Equipamento;
using DB::Model::Evento;
using DB::Model::Modelo;

namespace {

// Writes one item line piece by piece; the value is always computed by the
// caller before the line starts, so a failing lookup never leaves half a line.
class Lines {
public:
    Lines(std::ostream& os, int width) : os_(os), width_(width) {}

    void title(const char* text) { os_ << text << std::endl; }
    void blank() { os_ << std::endl; }

    // Two spaces, then the label padded to width_. setw affects only this insertion, so the value
    // after it is not padded. With width 0 the label is written as it is.
    std::ostream& label(const char* text) { return os_ << "  " << std::setw(width_) << text; }

    void text(const char* name, const std::string& value) { label(name) << value << std::endl; }
    void integer(const char* name, const NumericField<int>& value) { label(name) << value.value() << std::endl; }
    // operator<< for BooleanField is found by ordinary lookup, because this code sits inside
    // QEL::Report.
    void boolean(const char* name, const BooleanField& value) { label(name) << value << std::endl; }
    // A null measurement prints its stored 0.
    void real(const char* name, double value, int precision, const char* unit) {
        // Fixed notation is set by print(), so the precision counts digits after the decimal mark.
        label(name) << std::setprecision(precision) << value << unit << std::endl;
    }
    void volts(const char* name, const NumericField<double>& value) { real(name, value.value(), 1, " V"); }
    // Amperes stored, milliamperes shown.
    void milliamperes(const char* name, const NumericField<double>& value) {
        // 0.25 A becomes "250 mA" at precision 0.
        real(name, value.value() * 1000, 0, " mA");
    }

private:
    std::ostream& os_;
    int width_;
};

// Only 1 and 2 have names; null and every other value share "indefinido".
const char* tipo_bateria_text(const NumericField<int>& tipo) {
    if (tipo.is_null()) return "indefinido";
    switch (tipo.value()) {
    case 1:
        return "estacionaria";
    case 2:
        return "selada";
    default:
        return "indefinido";
    }
}

} // namespace

void Estado::print(std::ostream& os, const Equipamento& equipamento, const Server::Config& config, int width) {
    // imbue keeps the format flags set here, and they stay on the stream after the call.
    os << std::fixed << std::right;
    Utils::configure_localization(os);
    Lines lines(os, width);

    lines.title("Identificacao do equipamento:");
    const Modelo& modelo = *equipamento.modelo_id;
    lines.text("Modelo: ", modelo.descricao.value());
    lines.integer("Versao da placa: ", equipamento.versao_placa);
    lines.integer("Quantidade de baterias: ", equipamento.quantidade_baterias);
    lines.volts("Tensao de entrada nominal: ", equipamento.tensao_entrada_nominal);
    lines.volts("Tensao de saida nominal: ", equipamento.tensao_saida_nominal);
    lines.boolean("Mede temperatura: ", equipamento.mede_temperatura);
    lines.boolean("Mede tensao de saida: ", equipamento.mede_tensao_saida);
    lines.text("Tipo de bateria: ", tipo_bateria_text(equipamento.tipo_bateria));
    lines.boolean("Mede corrente do carregador: ", equipamento.mede_corrente_carregador);
    lines.blank();

    lines.title("Configuracao do equipamento:");
    // The section title is already flushed when this dereference runs, so it remains in the output
    // if the load fails.
    const ConfiguracaoEquipamento& configuracao = *equipamento.configuracao_equipamento_id;
    // The start date has no helper and is formatted by the locale imbued above.
    lines.label("Valida desde: ") << configuracao.data_inicio << std::endl;
    lines.integer("Versao do firmware: ", configuracao.versao_firmware);
    lines.volts("Subtensao 120V: ", configuracao.subtensao_120v);
    lines.volts("Sobretensao 120V: ", configuracao.sobretensao_120v);
    lines.volts("Subtensao 220V: ", configuracao.subtensao_220v);
    lines.volts("Sobretensao 220V: ", configuracao.sobretensao_220v);
    lines.volts("Tensao nominal 120V: ", configuracao.tensao_nominal_120v);
    lines.volts("Tensao nominal 220V: ", configuracao.tensao_nominal_220v);
    lines.milliamperes("Corrente do carregador: ", configuracao.corrente_carregador);
    lines.blank();

    lines.title("Configuracao do servidor:");
    lines.text("Porta: ", config.get(&Server::Config::com_porta_));
    lines.blank();

    const Evento& dados = equipamento.evento_efetivo;
    lines.title("Dados do equipamento:");
    lines.volts("Tensao de entrada: ", dados.tensao_entrada);
    lines.volts("Tensao de saida: ", dados.tensao_saida);
    lines.volts("Tensao de entrada minima: ", dados.tensao_entrada_minima);
    lines.volts("Tensao de entrada maxima: ", dados.tensao_entrada_maxima);
    lines.volts("Tensao nominal de entrada: ", dados.tensao_entrada_nominal);
    lines.volts("Tensao nominal de saida: ", dados.tensao_saida_nominal);
    lines.volts("Tensao da bateria: ", dados.tensao_bateria);
    // Load keeps one decimal and a "%". Temperature keeps none, so 31.6 prints as "32 C".
    lines.real("Carga: ", dados.carga.value(), 1, "%");
    lines.real("Temperatura: ", dados.temperatura.value(), 0, " C");
    lines.milliamperes("Corrente do carregador: ", dados.corrente_carregador);
    lines.boolean("Potencia excessiva: ", dados.potencia_excessiva);
    lines.boolean("Modo inversor: ", dados.modo_inversor);
    lines.boolean("Bateria baixa: ", dados.bateria_baixa);
    lines.boolean("Rede em falha: ", dados.rede_em_falha);
    lines.boolean("Queda abrupta de rede: ", dados.queda_abrupta_rede);
    lines.boolean("Bypass ativo: ", dados.bypass_ativo);
    lines.boolean("Carregador ativo: ", dados.carregador_ativo);
}

}} // namespace QEL::Report
