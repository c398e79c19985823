#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qel/http/handlers/handler.hpp"
#include "qel/ups/leitura_plausivel.hpp"
#include "qel/ups/protocol/packet_io_diagnostico.hpp"
#include "torvi/contagem_envios.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// One scrape's figures, copied out of the services so the text is written
// with no lock held.
struct AmostraMetricas {
    bool conectado = false;
    // Of the open run of readings; a value the UPS does not report is absent.
    std::optional<double> tensao_entrada, tensao_saida, tensao_bateria, carga, temperatura;
    // The state flags of the last reading, by their names in the reading
    // ("rede_em_falha", ...); a flag the UPS does not report is absent.
    std::vector<std::pair<std::string, bool>> estados;
    int segundos_em_bateria = 0;
    std::array<std::uint64_t, UPS::MOTIVOS_REJEICAO> rejeicoes{};
    // Frames dropped on the serial line, by MotivoQuadro.
    std::array<std::uint64_t, UPS::Protocol::MOTIVOS_QUADRO> quadros{};
    Torvi::ContagemEnvios::Retrato email, sms, clientes;
};

// The Prometheus text exposition format (version 0.0.4) of a sample: every
// family with its HELP and TYPE lines, numbers in the C locale. Device
// figures appear only while a UPS is identified and has sent a reading;
// counters always.
void escrever_metricas(std::ostream& out, const AmostraMetricas& amostra);

// "/metrics": the figures of the UPS link and of the notices and client
// requests for a monitoring system to scrape, behind the login as every
// monitoring page. Works without a UPS (the link is then reported down).
class Metricas : public Handler {
public:
    struct Fontes {
        // Seconds since the mains failed (0 on mains), as the SNMP agent counts.
        std::function<int()> segundos_em_bateria;
        // The SMS sender's deliveries.
        std::function<Torvi::ContagemEnvios::Retrato()> envios_sms;
    };

    static constexpr const char* content_type = "text/plain; version=0.0.4; charset=utf-8";

    Metricas(Server::Manager& manager, Fontes fontes) : Handler(manager), fontes_(std::move(fontes)) {}
    void handle(Session& session) override;

    AmostraMetricas amostra();

private:
    Fontes fontes_;
};

}}} // namespace QEL::HTTP::Handlers
