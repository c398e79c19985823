#include "qel/http/handlers/envio_comandos.hpp"

#include <iomanip>
#include <ostream>

#include <Poco/Net/HTTPServerRequest.h>

#include "qel/db/model/configuracao_equipamento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/types.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using UPS::Types::ComandoUPS;

namespace {

// The form speaks milliamperes for the charger current and volts for the
// rest; the link takes amperes and volts.
bool enviar(UPS::Protocol::AbstractPacketIO& link, int comando, int valor) {
    const auto c = static_cast<ComandoUPS>(comando);
    if (comando <= 3) return link.send_command(c);
    if (comando == UPS::Types::CORRENTE_CARREGADOR) return link.send_command(c, valor / 1000.0);
    return link.send_command(c, static_cast<double>(valor));
}

void volts(std::ostream& out, double valor) { out << std::setprecision(1) << valor << " V"; }

} // namespace

void EnvioComandos::handle(Session& session) {
    Torvi::Template page("web/views/envio_comandos.html");
    static const char* const valores[] = {"REDE_EM_FALHA",  "CORRENTE_CARREGADOR", "SUBTENSAO_120V",
                                          "SOBRETENSAO_120V", "SUBTENSAO_220V",     "SOBRETENSAO_220V",
                                          "TENSAO_SAIDA_120V", "TENSAO_SAIDA_220V"};
    for (const char* nome : valores) {
        std::ostream& s = page.get_stream(nome);
        s << std::fixed;
        Utils::configure_localization(s);
    }

    if (session.request().getMethod() != "GET") {
        const Params params = session.get_request_params();
        const int comando = find_param(params, "comando");
        const int valor = find_param(params, "valor", 0);
        try {
            // On this thread, before the controller's lock is taken: the
            // link waits up to a few seconds for the UPS to confirm.
            if (enviar(manager().ups_link(), comando, valor))
                page.get_stream("NOTICE_SUCCESS") << "Comando executado";
            else
                page.get_stream("NOTICE_FAILURE") << "Comando recusado";
        } catch (const UPS::Protocol::Exception& e) {
            page.get_stream("NOTICE_FAILURE") << e.what();
        }
    }
    page.get_stream("NOTICE_SUCCESS");
    page.get_stream("NOTICE_FAILURE");

    bool conectado;
    {
        // Filled under the controller's lock, sent after it is let go, so
        // a slow browser never holds up the readings.
        auto atual = manager().controller().equipamento_atual();
        conectado = static_cast<bool>(atual);
        if (conectado) {
            const DB::Model::Evento evento = atual->evento_efetivo;
            atual->configuracao_equipamento_id.load();
            const DB::Model::ConfiguracaoEquipamento& c = *atual->configuracao_equipamento_id;
            std::ostream& rede = page.get_stream("REDE_EM_FALHA");
            if (evento.rede_em_falha.is_null())
                rede << "Indefinido";
            else
                rede << (evento.rede_em_falha == true ? "Inversor Ativado" : "Inversor desativado");
            page.get_stream("CORRENTE_CARREGADOR")
                << std::setprecision(0) << 1000 * evento.corrente_carregador.value() << " mA";
            volts(page.get_stream("SUBTENSAO_120V"), c.subtensao_120v.value());
            volts(page.get_stream("SOBRETENSAO_120V"), c.sobretensao_120v.value());
            volts(page.get_stream("SUBTENSAO_220V"), c.subtensao_220v.value());
            volts(page.get_stream("SOBRETENSAO_220V"), c.sobretensao_220v.value());
            volts(page.get_stream("TENSAO_SAIDA_120V"), c.tensao_nominal_120v.value());
            volts(page.get_stream("TENSAO_SAIDA_220V"), c.tensao_nominal_220v.value());
        }
    }
    if (!conectado) {
        send_no_device_message(session, "Envio de comandos ao no-break");
        return;
    }
    campo_alteracao(page, session);
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
