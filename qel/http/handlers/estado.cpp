#include "qel/http/handlers/estado.hpp"

#include <Poco/Net/HTTPServerResponse.h>

#include <sstream>

#include "qel/db/model/equipamento.hpp"
#include "qel/report/estado.hpp"
#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

void Estado::handle(Session& session) {
    std::ostringstream report;
    {
        auto atual = manager().controller().equipamento_atual();
        // Checked before the headers go out, so a missing UPS reaches the
        // client as a 500 and not as an empty 200.
        atual.check_connected();
        auto config = manager().config().lock();
        Report::Estado::print(report, *atual, manager().config(), 30);
    }
    // Written after the locks are let go: a slow client never holds up the
    // UPS link.
    session.response().send() << report.str();
}

}}} // namespace QEL::HTTP::Handlers
