/*
 * Runs a software update on request: a POST takes a process-wide lock, copies the update host,
 * proxy, public key and service command out of the config, downloads the archive and then its
 * signature through baixar, and checks the signature before anything is written. Only then is the
 * archive written to a private directory, its version prepared and the installer started. Every
 * refusal along the way is a Falha carrying an HTTP status and a message. The catch at the end
 * turns it into that status and a page showing the escaped message.
 */
#include "qel/http/handlers/update.hpp"

#include <istream>
#include <mutex>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timespan.h>

#include "qel/config/config.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/mensagens.hpp"
#include "qel/paths.hpp"
#include "qel/server/manager.hpp"
#include "qel/update/update_checker.hpp"
#include "qel/update/update_installer.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

using Server::Config;
using UpdateUtils::Falha;

namespace {

// Title of the page shown when any step throws Falha.
const char* const titulo_recusa = "Atualiza\xe7\xe3o n\xe3o realizada";

// Far above any release; only bounds what a wrong host can make us hold.
constexpr std::size_t limite_arquivo = 256u << 20;
// 256u << 20 is 256 MiB for the archive; 64u << 10 is 64 KiB for the detached signature.
constexpr std::size_t limite_assinatura = 64u << 10;

// Where the files come from: the update host, through the proxy of
// "[proxy]" when one is set, as the update check asks.
struct Origem {
    std::string host;
    int porta;
    // An empty proxy means the session connects straight to host and porta.
    std::string proxy;
    int proxy_porta;
};

// One file from the update host, whole, or Falha saying what went wrong.
std::string baixar(const Origem& origem, const std::string& caminho, std::size_t limite) {
    std::string onde = "http://" + origem.host + ":" + std::to_string(origem.porta) + caminho;
    if (!origem.proxy.empty()) onde += " (pelo proxy " + origem.proxy + ":" + std::to_string(origem.proxy_porta) + ")";
    try {
        Poco::Net::HTTPClientSession cliente(origem.host, static_cast<Poco::UInt16>(origem.porta));
        if (!origem.proxy.empty()) cliente.setProxy(origem.proxy, static_cast<Poco::UInt16>(origem.proxy_porta));
        // 60 seconds, applied to the session's connection, send and receive.
        cliente.setTimeout(Poco::Timespan(60, 0));
        Poco::Net::HTTPRequest pedido(Poco::Net::HTTPRequest::HTTP_GET, caminho, Poco::Net::HTTPMessage::HTTP_1_1);
        cliente.sendRequest(pedido);
        Poco::Net::HTTPResponse resposta;
        std::istream& corpo = cliente.receiveResponse(resposta);
        const int status = resposta.getStatus();
        // Any status outside 2xx, a redirect included, is refused as a 502.
        if (status < 200 || status > 299)
            throw Falha(502, "O servidor de atualiza\xe7\xf5" "es respondeu " + std::to_string(status) + " para " +
                                 onde + ". Nada foi instalado; tente mais tarde.");
        std::string dados;
        char bloco[65536];
        // At the end of the body read() fails but gcount() still holds the last short block, so it
        // is appended. A 100000-byte body gives a full 65536-byte read, then a failing read with
        // gcount 34464, then gcount 0, which stops the loop.
        while (corpo.read(bloco, sizeof bloco) || corpo.gcount() > 0) {
            dados.append(bloco, static_cast<std::size_t>(corpo.gcount()));
            // Checked after each block, so at most one block beyond the limit is held before the
            // refusal.
            if (dados.size() > limite)
                throw Falha(502, onde + " \xe9 maior que o esperado. Nada foi instalado.");
        }
        return dados;
    } catch (const Falha&) {
        throw;
    } catch (const std::exception& e) {
        throw Falha(502, "N\xe3o foi poss\xedvel baixar " + onde + " (" + e.what() +
                             "). Verifique a conex\xe3o com a internet e tente de novo. Nada foi instalado.");
    }
}

} // namespace

void Update::handle(Session& session) {
    // Only GET is answered with the pointer to the start page; every other method runs the update.
    if (session.request().getMethod() == "GET") {
        send_error_message(session, "Atualiza\xe7\xe3o do software",
                           "A atualiza\xe7\xe3o \xe9 iniciada pelo bot\xe3o \"Atualizar agora\" da <a href=\"/\">"
                           "p\xe1gina inicial</a>, quando h\xe1 uma nova vers\xe3o.");
        return;
    }

    // One update at a time: both would use the same private directory.
    static std::mutex em_andamento;
    // try_to_lock: a second request never waits but gets 409. The lock is held until handle
    // returns, after the response is sent.
    std::unique_lock<std::mutex> vez(em_andamento, std::try_to_lock);
    try {
        if (!vez.owns_lock())
            throw Falha(409, "Uma atualiza\xe7\xe3o j\xe1 est\xe1 em andamento. Aguarde alguns minutos e recarregue "
                             "a p\xe1gina inicial.");
        Config& config = manager().config();
        Origem origem;
        std::string chave, servico;
        {
            // Copied under the config's lock, so the downloads run without holding it.
            auto guard = config.lock();
            origem = {config.update_servidor_, config.update_porta_, config.proxy_servidor_, config.proxy_porta_};
            chave = config.update_chave_publica_;
            servico = config.update_comando_servico_;
        }
        // Before anything is fetched: a server the installer cannot restart
        // is never touched.
        const std::string reinicio = UpdateUtils::como_reiniciar(servico);
        // Archive first; the signature is at the same path plus ".sig", with the smaller limit.
        const std::string arquivo = baixar(origem, UpdateChecker::setup_path, limite_arquivo);
        const std::string assinatura =
            baixar(origem, std::string(UpdateChecker::setup_path) + ".sig", limite_assinatura);
        // Checked in memory: nothing unverified is ever written to disk.
        UpdateUtils::verificar_assinatura(chave, arquivo, assinatura);

        const UpdateUtils::DiretorioPrivado dir(Paths::data_dir() + "/atualizacao");
        // Mode 0600: only the server's user can read or write the archive.
        dir.gravar(UpdateUtils::nome_arquivo, arquivo, 0600);
        // The version it returns is the one the success page names.
        const int versao = UpdateUtils::preparar(dir, UpdateChecker::versao_atual);
        UpdateUtils::execute_installer(dir, {dir.caminho(), Paths::work_dir(), servico});

        send_error_message(session, "Atualiza\xe7\xe3o iniciada",
                           "A vers\xe3o " + std::to_string(versao) +
                               " foi verificada e est\xe1 sendo instalada. O servidor ser\xe1 reiniciado " + reinicio +
                               "; aguarde "
                               "alguns minutos e recarregue a <a href=\"/\">p\xe1gina inicial</a>.");
    } catch (const Falha& f) {
        // The Falha's status is sent as it is: 409 for an update already running, 502 for a failed
        // download.
        session.response().setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(f.status()));
        // The message is escaped because it carries host names and exception text.
        send_error_message(session, titulo_recusa, texto_pagina(f.what()));
    }
}

}}} // namespace QEL::HTTP::Handlers
