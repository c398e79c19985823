#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/log": the program's activity log (QEL::DB::Model::Log records), newest
// first, 20 a page; needs no UPS. A POST with "delete" = "1" first clears it.
class Log : public Handler {
public:
    explicit Log(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

// "/log.csv": the whole log as ";"-separated ISO-8859-1 text.
class LogCsv : public Handler {
public:
    explicit LogCsv(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
