#include "qel/computadores/client_jobs.hpp"

#include <iostream>
#include <istream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/log.hpp"
#include "qel/db/model/script.hpp"
#include "torvi/texto.hpp"

namespace QEL {

namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

// A failed connection, reported the way the HTTP library reports its own
// errors, so every failure text has the same shape.
struct FalhaConexao : Poco::Exception {
    explicit FalhaConexao(const std::string& texto) : Poco::Exception(texto) {}
    const char* name() const noexcept override { return "Falha de conexao"; }
};

std::string texto_de(const Poco::Exception& e) {
    // A connection error carries the system's text alone; the library's
    // own errors read "<kind>: <detail>" or just "<kind>" ("Timeout").
    if (dynamic_cast<const FalhaConexao*>(&e)) return e.message();
    return e.displayText();
}

// One request over a connection to the agent: the connection given, or one
// opened now. The reply's head is read into `resposta` and the socket
// stream is returned for its body. Errors are Poco exceptions.
class Troca {
public:
    Troca(std::optional<ConexaoCliente>& dada, const std::string& host) {
        ConexaoCliente conexao =
            dada ? std::move(*dada) : ConectorClientes::conectar_agora(host, porta_cliente, prazo_cliente);
        dada.reset();
        if (!conexao.aberta()) throw FalhaConexao(conexao.erro());
        socket_ = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(conexao.liberar()));
        const Poco::Timespan prazo(std::chrono::duration_cast<std::chrono::microseconds>(prazo_cliente).count());
        socket_.setSendTimeout(prazo);
        socket_.setReceiveTimeout(prazo);
        stream_ = std::make_unique<Poco::Net::SocketStream>(socket_);
        // The socket's own error (a time-out, a reset) reaches the job
        // instead of a bare stream state.
        stream_->exceptions(std::ios::badbit);
        host_ = host;
    }

    void enviar(const std::string& metodo, const std::string& alvo, const std::string* corpo) {
        HTTPRequest pedido(metodo, alvo, Poco::Net::HTTPMessage::HTTP_1_0);
        pedido.setHost(host_, porta_cliente);
        if (corpo) {
            // The agent finds the script's end by its declared length.
            pedido.setContentLength64(static_cast<Poco::Int64>(corpo->size()));
            pedido.setContentType("text/plain");
        }
        pedido.write(*stream_);
        if (corpo) stream_->write(corpo->data(), static_cast<std::streamsize>(corpo->size()));
        stream_->flush();
    }

    std::istream& receber(HTTPResponse& resposta) {
        resposta.read(*stream_);
        return *stream_;
    }

    // This server's address as the agent sees it (without NAT between).
    std::string endereco_local() const { return socket_.address().host().toString(); }

private:
    Poco::Net::StreamSocket socket_;
    std::unique_ptr<Poco::Net::SocketStream> stream_;
    std::string host_;
};

// An agent answers 403 to a server its configuration does not list, which
// only its administrator can change: what to change, and where.
std::string nao_autorizado(const Troca& troca) {
    return "o agente recusou este servidor (403): inclua " + troca.endereco_local() +
           " em [servidor] enderecos do qelupsclient.cfg do agente e reinicie o qelupsclient";
}

// Why an agent refused a request: 403 as above, otherwise the first line of
// the agent's reason, when it gave one.
std::string recusa(const HTTPResponse& resposta, std::istream& corpo, const Troca& troca) {
    if (resposta.getStatus() == HTTPResponse::HTTP_FORBIDDEN) return nao_autorizado(troca);
    std::string linha;
    try {
        char bytes[200];
        corpo.read(bytes, sizeof bytes);
        linha.assign(bytes, static_cast<std::size_t>(corpo.gcount()));
    } catch (const std::exception&) {
        // The reason is a courtesy: the status alone decides.
    }
    linha = linha.substr(0, linha.find_first_of("\r\n"));
    if (linha.empty()) return "comando recusado";
    return "comando recusado (" + std::to_string(resposta.getStatus()) + ": " + linha + ")";
}

} // namespace

void ClientRequestJob::gravar_log(const char* lugar) {
    try {
        DB::Model::Log log;
        log.created_at = DB::DateTimeField::now();
        log.mensagem = result_;
        mapper_.dump(log);
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << lugar << e.what();
    }
}

void ClientCheckJob::run() {
    std::optional<ConexaoCliente> nenhuma;
    try {
        Troca troca(nenhuma, endereco_);
        troca.enviar(HTTPRequest::HTTP_GET, "/ping", nullptr);
        HTTPResponse resposta;
        std::string palavra;
        troca.receber(resposta) >> palavra;
        const auto status = resposta.getStatus();
        success_ = status == HTTPResponse::HTTP_OK && palavra == "Pong!";
        if (success_)
            result_ = "Comunicacao com " + endereco_ + " bem sucedida.";
        else if (status == HTTPResponse::HTTP_FORBIDDEN)
            result_ = "Falha na comunicacao com " + endereco_ + ": " + nao_autorizado(troca) + ".";
        else if (status != HTTPResponse::HTTP_OK)
            result_ = "Falha na comunicacao com " + endereco_ + ": o agente respondeu " + std::to_string(status) +
                      " " + resposta.getReason() + ".";
        else
            result_ = "Falha na comunicacao com " + endereco_ + ": Resposta invalida.";
    } catch (const Poco::Exception& e) {
        success_ = false;
        result_ = "Falha na comunicacao com " + endereco_ + ": " + texto_de(e) + ".";
    }
}

void ClientExecutionJob::run() {
    if (!habilitado()) {
        result_ = "Comando de desligamento n\xe3o executado ( Desabilitado )";
        return;
    }
    const std::string ip = cliente_.ip.value();
    const std::string atraso = std::to_string(atraso_);
    const bool script = cliente_.acao_cliente.value() == 1;
    std::string corpo;
    if (script) {
        // Loaded before anything is sent: a client without a script must
        // not receive a request whose body never comes. The error ("Cannot
        // load object; foreign key is null") is the caller's to report.
        cliente_.script_id.load();
        corpo = cliente_.script_id->conteudo.value();
        if (corpo.find_first_not_of(" \t\r\n") == std::string::npos) {
            // A script with nothing to run would be reported as done.
            const auto& nome = cliente_.script_id->nome;
            result_ = "Falha ao executar comando em " + ip + " por " + motivo_ + ": o script '" +
                      (nome.is_null() ? std::string() : nome.value()) + "' esta vazio; nada foi enviado.";
            log_error();
            return;
        }
    }
    try {
        Troca troca(conexao_, ip);
        if (script)
            troca.enviar(HTTPRequest::HTTP_POST, "/executar?timeout=" + atraso, &corpo);
        else
            troca.enviar(HTTPRequest::HTTP_GET, "/desligar?timeout=" + atraso, nullptr);
        Torvi::Diagnostico() << "Opção de desligamento: " << opcao_;
        HTTPResponse resposta;
        std::istream& corpo_resposta = troca.receber(resposta);
        const bool ok = resposta.getStatus() == HTTPResponse::HTTP_OK;
        if (ok)
            result_ = "Comando executado em " + ip + " por " + motivo_ + ".";
        else
            result_ = "Falha ao executar comando em " + ip + " por " + motivo_ + ": " +
                      recusa(resposta, corpo_resposta, troca) + ".";
        contar(ok);
    } catch (const Poco::Exception& e) {
        result_ = "Falha ao executar comando em " + ip + " por " + motivo_ + ": " + texto_de(e) + ".";
        contar(false);
    }
    log_error();
}

void ClientExecutionJob::descartar() {
    result_ = "Comando nao enviado a " + cliente_.ip.value() + " por " + motivo_ +
              ": cancelado antes do envio.";
    log_error();
}

void ClientExecutionJob::log_error() { gravar_log("ClientList::ClientExecutionJob::log_error(): "); }

void ClientExecutionAbortJob::run() {
    if (!habilitado()) return;
    const std::string ip = cliente_.ip.value();
    try {
        Troca troca(conexao_, ip);
        troca.enviar(HTTPRequest::HTTP_GET, "/naoDesligar", nullptr);
        HTTPResponse resposta;
        std::istream& corpo_resposta = troca.receber(resposta);
        const bool ok = resposta.getStatus() == HTTPResponse::HTTP_OK;
        if (ok)
            result_ = "Desligamento abortado em " + ip + ".";
        else
            result_ = "Falha ao abortar desligamento em " + ip + ": " + recusa(resposta, corpo_resposta, troca) + ".";
        contar(ok);
    } catch (const Poco::Exception& e) {
        result_ = "Falha ao abortar desligamento em " + ip + ": " + texto_de(e) + ".";
        contar(false);
    }
    log_error();
}

void ClientExecutionAbortJob::log_error() { gravar_log("ClientList::ClientExecutionAbortJob::log_error(): "); }

} // namespace QEL
