/*
 * Writes the connected UPS's identification, battery, input and output settings as HTML table rows
 * into four template macros, then sends the page with the layout. The handler holds the
 * controller's current device only while fill writes the rows. The page goes out after that hold
 * is released. Without a device, the no-device message is sent instead.
 */
#include "qel/http/handlers/equipamento.hpp"

#include <cmath>
#include <iomanip>

#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/modelo.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

// Codes 1 and 2 have their own text; any other code, 0 or a null field's value included, reads
// "Indefinido".
const char* tipo_bateria_texto(int tipo) {
    switch (tipo) {
    case 1: return "Estacion\xe1ria";
    case 2: return "Selada";
    default: return "Indefinido";
    }
}

void fill(Torvi::Template& page, DB::Model::Equipamento& equipamento) {
    std::ostream& eq = page.get_stream("EQUIPAMENTO");
    std::ostream& baterias = page.get_stream("BATERIAS");
    std::ostream& entrada = page.get_stream("ENTRADA");
    std::ostream& saida = page.get_stream("SAIDA");
    // Every block uses fixed notation with one decimal. The charger row below switches to zero
    // decimals and restores one afterwards.
    for (std::ostream* s : {&eq, &baterias, &entrada, &saida}) {
        *s << std::fixed;
        Utils::configure_localization(*s);
        *s << std::setprecision(1);
    }

    // The controller loads both when it identifies the UPS; load() is then
    // a no-op.
    equipamento.modelo_id.load();
    equipamento.configuracao_equipamento_id.load();
    const DB::Model::ConfiguracaoEquipamento& configuracao = *equipamento.configuracao_equipamento_id;

    // The model's description comes from the database, so it passes through texto_pagina before
    // going into a macro.
    eq << "<tr><td class=\"field_label\"> <strong> Modelo: </strong></td><td>"
       << texto_pagina(equipamento.modelo_id->descricao.value()) << "</a>"
       << "</td></tr>\n";
    eq << "<tr><td><strong>Vers\xe3o da placa: </strong></td><td>" << equipamento.versao_placa.value()
       << "</td></tr>\n";
    eq << "<tr><td><strong>Vers\xe3o de firmware:</strong></td><td>" << configuracao.versao_firmware.value()
       << "</td></tr>\n";

    const int quantidade = equipamento.quantidade_baterias.value();
    baterias << "<tr><td class=\"field_label\"><strong>Tipo de bateria:</strong></td><td>"
             << tipo_bateria_texto(equipamento.tipo_bateria.value()) << "</td></tr>\n";
    baterias << "<tr><td><strong>Quantidade de baterias</strong>:</td><td>" << quantidade << "</td></tr>\n";
    // The bank's nominal voltage is 12 V per battery; for example, 3 batteries print 36.0 V.
    baterias << "<tr><td><strong>Tens\xe3o nominal:</strong></td><td>" << 12.0 * quantidade << " V</td></tr>\n";
    // The charger row appears only when the flag is true. The setting is stored in amperes and
    // printed as milliamperes: 0.4 A gives 400 mA.
    if (equipamento.mede_corrente_carregador == true) {
        baterias << std::setprecision(0) << "<tr><td><strong>Corrente do carregador:</strong></td><td>"
                 << 1000 * configuracao.corrente_carregador.value() << " mA</td></tr>\n"
                 << std::setprecision(1);
    }

    const double nominal = equipamento.tensao_entrada_nominal.value();
    // The 120 V limits are used only when the nominal input is 120 within 1e-6. Any other nominal,
    // such as 127 or 220, shows the 220 V limits.
    const bool faixa_120 = std::fabs(nominal - 120) < 0.000001;
    const double subtensao = faixa_120 ? configuracao.subtensao_120v : configuracao.subtensao_220v;
    const double sobretensao = faixa_120 ? configuracao.sobretensao_120v : configuracao.sobretensao_220v;
    entrada << "<tr><td class=\"field_label\"><strong>Tens\xe3o de entrada nominal:</strong></td><td>" << nominal
            << " V</td></tr>\n";
    entrada << "<tr><td><strong>Subtens\xe3o:</strong></td><td>" << subtensao << " V</td></tr>\n";
    entrada << "<tr><td><strong>Sobretens\xe3o:</strong></td><td>" << sobretensao << " V</td></tr>\n";

    saida << "<tr><td class=\"field_label\"><strong>Tens\xe3o de sa\xed" "da nominal:</strong></td><td>"
          << equipamento.tensao_saida_nominal.value() << " V</td></tr>\n";
}

} // namespace

void Equipamento::handle(Session& session) {
    Torvi::Template page("web/views/equipamento.html");
    bool conectado;
    {
        // Let go before anything is written to the client (see Status).
        auto atual = manager().controller().equipamento_atual();
        conectado = static_cast<bool>(atual);
        // fill runs inside this block, so it reads the device while the controller's hold is kept.
        if (conectado) fill(page, *atual);
    }
    if (!conectado) {
        send_no_device_message(session, "Equipamento atual");
        return;
    }
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
