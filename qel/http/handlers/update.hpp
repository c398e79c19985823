#pragma once
#include "qel/http/handlers/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

// "/update": a POST downloads the release archive and its detached
// signature from the update host, verifies the signature against the
// public key named by "update.chave-publica", checks that the release is
// newer than this one, and starts the installer (QEL::UpdateUtils). The
// page says why when any step refuses; nothing reaches the installation
// then. A GET only points to the start page.
class Update : public Handler {
public:
    explicit Update(Server::Manager& manager) : Handler(manager) {}
    void handle(Session& session) override;
};

}}} // namespace QEL::HTTP::Handlers
