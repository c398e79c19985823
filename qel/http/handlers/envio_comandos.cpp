#include "qel/http/handlers/envio_comandos.hpp"

#include <cmath>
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
#include "qel/ups/faixa_comando.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "qel/ups/types.hpp"
#include "torvi/template.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using UPS::Types::ComandoUPS;

namespace {

// Checks the value in the form's unit (milliamperes for the charger current,
// volts for the rest) before anything is encoded, sends the command, and
// words the answer after what the UPS reported back. Returns whether the UPS
// confirmed it; `texto` gets the answer.
bool enviar(UPS::Protocol::AbstractPacketIO& link, int comando, int valor, std::string& texto) {
    const auto c = static_cast<ComandoUPS>(comando);
    const UPS::FaixaComando* faixa = UPS::faixa_comando(c);
    if (!faixa) {
        const bool ok = link.send_command(c);
        texto = UPS::resposta_comando(c, ok);
        return ok;
    }
    texto = UPS::recusa_valor(*faixa, valor);
    if (!texto.empty()) return false;
    // The link leaves it alone when the UPS reported nothing.
    double informado = std::nan("");
    const bool ok = link.send_command(c, valor * faixa->para_link, &informado);
    texto = UPS::resposta_valor(*faixa, valor, ok, std::isnan(informado) ? nullptr : &informado);
    return ok;
}

void volts(std::ostream& out, const QEL::DB::NumericField<double>& valor) {
    // A setting the UPS does not report (generation 10) stays blank.
    if (!valor.is_null()) out << std::setprecision(1) << valor.value() << " V";
}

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
            // link waits up to a few seconds for the UPS to confirm. The
            // controller reads every packet before the link's wait sees it,
            // so a confirmed command is already in the values shown below.
            std::string texto;
            if (enviar(manager().ups_link(), comando, valor, texto))
                page.get_stream("NOTICE_SUCCESS") << texto;
            else
                page.get_stream("NOTICE_FAILURE") << texto;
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
            // The inverter as the last reading reported it.
            std::ostream& inversor = page.get_stream("REDE_EM_FALHA");
            if (evento.modo_inversor.is_null())
                inversor << "Indefinido";
            else
                inversor << (evento.modo_inversor == true ? "Inversor ativado" : "Inversor desativado");
            // The charger current set in the UPS (not the current it measures).
            if (!c.corrente_carregador.is_null())
                page.get_stream("CORRENTE_CARREGADOR")
                    << std::setprecision(0) << 1000 * c.corrente_carregador.value() << " mA";
            volts(page.get_stream("SUBTENSAO_120V"), c.subtensao_120v);
            volts(page.get_stream("SOBRETENSAO_120V"), c.sobretensao_120v);
            volts(page.get_stream("SUBTENSAO_220V"), c.subtensao_220v);
            volts(page.get_stream("SOBRETENSAO_220V"), c.sobretensao_220v);
            volts(page.get_stream("TENSAO_SAIDA_120V"), c.tensao_nominal_120v);
            volts(page.get_stream("TENSAO_SAIDA_220V"), c.tensao_nominal_220v);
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
