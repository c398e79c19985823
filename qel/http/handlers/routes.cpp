#include "qel/http/handlers/routes.hpp"

#include "qel/http/handlers/cadastro_cliente.hpp"
#include "qel/http/handlers/cadastro_email.hpp"
#include "qel/http/handlers/cadastro_script.hpp"
#include "qel/http/handlers/cadastro_usuario.hpp"
#include "qel/http/handlers/configuracao.hpp"
#include "qel/http/handlers/dados.hpp"
#include "qel/http/handlers/envio_comandos.hpp"
#include "qel/http/handlers/equipamento.hpp"
#include "qel/http/handlers/estado.hpp"
#include "qel/http/handlers/evento.hpp"
#include "qel/http/handlers/eventos.hpp"
#include "qel/http/handlers/graficos.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/log.hpp"
#include "qel/http/handlers/root.hpp"
#include "qel/http/handlers/status.hpp"
#include "qel/http/handlers/update.hpp"
#include "torvi/http/file_handler.hpp"
#include "torvi/http/server.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

void register_routes(Torvi::HTTP::Server& server, Server::Manager& manager,
                     std::vector<std::shared_ptr<Torvi::HTTP::Handler>>& handlers) {
    auto add = [&](const char* prefix, std::shared_ptr<Torvi::HTTP::Handler> handler) {
        handlers.push_back(handler);
        server.register_handler(prefix, handler);
    };
    add("/equipamento", std::make_shared<Equipamento>(manager));
    add("/estado", std::make_shared<Estado>(manager));
    add("/dados_graficos_gauge", std::make_shared<DadosGraficosGauge>(manager));
    add("/dados_graficos", std::make_shared<DadosGraficos>(manager));
    add("/dados.csv", std::make_shared<DadosCsv>(manager));
    add("/dados", std::make_shared<Dados>(manager));
    add("/eventos.csv", std::make_shared<EventosCsv>(manager));
    add("/eventos", std::make_shared<Eventos>(manager));
    add("/log.csv", std::make_shared<LogCsv>(manager));
    add("/log", std::make_shared<Log>(manager));
    add("/evento", std::make_shared<Evento>(manager));
    add("/status", std::make_shared<Status>(manager));
    add("/graficos_gauge", std::make_shared<GraficosGauge>(manager));
    add("/graficos", std::make_shared<Graficos>(manager));
    add("/configuracao_email", std::make_shared<ConfiguracaoEmail>(manager));
    add("/configuracao_timeouts", std::make_shared<ConfiguracaoTimeouts>(manager));
    add("/configuracao", std::make_shared<Configuracao>(manager));
    add("/envio_comandos", std::make_shared<EnvioComandos>(manager));
    add("/cadastro_email", std::make_shared<CadastroEmail>(manager));
    add("/cadastro_cliente", std::make_shared<CadastroCliente>(manager));
    add("/cadastro_script", std::make_shared<CadastroScript>(manager));
    add("/cadastro_usuario", std::make_shared<CadastroUsuario>(manager));
    add("/update", std::make_shared<Update>(manager));
    add("/public", std::make_shared<Torvi::HTTP::FileHandler>("web"));
    add("/", std::make_shared<Root>(manager));
    // Every page asks the manager whether the seeded password is still in use.
    definir_fonte_avisos([&manager] { return aviso_senha_inicial(manager); });
}

}}} // namespace QEL::HTTP::Handlers
