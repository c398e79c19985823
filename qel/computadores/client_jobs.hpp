#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "qel/computadores/conector_clientes.hpp"
#include "qel/db/model/cliente.hpp"
#include "torvi/contagem_envios.hpp"
#include "torvi/thread_pool.hpp"

namespace QEL {
namespace DB { class BasicORMapper; }

// What every request to a client agent shares: its port (the record's
// `porta` is not used) and the time allowed for each step.
constexpr unsigned short porta_cliente = 15628;
constexpr std::chrono::milliseconds prazo_cliente{3000};

// Tests one address: "GET /ping", answered with 200 and a first word
// "Pong!". An agent that answers 403 does not list this server among those
// it obeys: the result says so and names the setting to change. The page
// and the console run it on their own thread; no log record.
class ClientCheckJob : public Torvi::Runnable {
public:
    explicit ClientCheckJob(std::string endereco) : endereco_(std::move(endereco)) {}
    void run() override;

    bool success() const { return success_; }
    const std::string& result() const { return result_; }

private:
    std::string endereco_;
    bool success_ = false;
    std::string result_;
};

// What the shutdown and cancel jobs share: the registered client, the
// enable option ("habilitar_deslig.option"; only "Y" contacts the client),
// the connection the fan-out may have opened for it, the result text and
// the log record that keeps it.
class ClientRequestJob : public Torvi::Runnable {
public:
    // The connection the fan-out opened (or why it failed); without one,
    // run() connects by itself.
    void usar_conexao(ConexaoCliente conexao) { conexao_ = std::move(conexao); }
    // Whether run() will contact the client.
    bool habilitado() const { return opcao_ == "Y"; }
    // Whether this request cancels the shutdowns sent before it.
    virtual bool cancelamento() const = 0;
    // Stores the result as a log record; a failure is reported on standard
    // error only.
    virtual void log_error() = 0;

    const std::string& result() const { return result_; }
    // Whether the client answered 200 to the request.
    bool sucesso() const { return sucesso_; }
    const DB::Model::Cliente& cliente() const { return cliente_; }

    // Counts the request once contacted: sent (the client answered 200) or
    // failed (refused, or no answer). A disabled job counts nothing.
    void contar_em(std::shared_ptr<Torvi::ContagemEnvios> contagem) { contagem_ = std::move(contagem); }

protected:
    ClientRequestJob(DB::BasicORMapper& mapper, DB::Model::Cliente cliente, std::string opcao)
        : mapper_(mapper), cliente_(std::move(cliente)), opcao_(std::move(opcao)) {}
    ~ClientRequestJob() = default;
    // Stores result_ as a log record, reporting a failure with `lugar`.
    void gravar_log(const char* lugar);
    void contar(bool enviado) {
        sucesso_ = enviado;
        if (!contagem_) return;
        if (enviado)
            contagem_->enviado();
        else
            contagem_->falhou();
    }

    DB::BasicORMapper& mapper_;
    DB::Model::Cliente cliente_;
    std::string opcao_;
    std::optional<ConexaoCliente> conexao_;
    std::string result_;
    bool sucesso_ = false;
    std::shared_ptr<Torvi::ContagemEnvios> contagem_;
};

// Asks one client to shut down ("GET /desligar?timeout=N") or, when its
// `acao_cliente` is 1, to run its script ("POST /executar?timeout=N" with
// the script as body and its length declared), then stores the outcome as a
// log record. Texts are ISO-8859-1. Disabled, it only sets its result.
class ClientExecutionJob final : public ClientRequestJob {
public:
    ClientExecutionJob(DB::BasicORMapper& mapper, DB::Model::Cliente cliente, std::string motivo,
                       std::string opcao, int atraso)
        : ClientRequestJob(mapper, std::move(cliente), std::move(opcao)), motivo_(std::move(motivo)), atraso_(atraso) {}

    void run() override;
    void log_error() override;
    bool cancelamento() const override { return false; }
    // The request was dropped unsent, since a cancel came after it while it
    // still waited its turn: stored as a log record, counted as nothing.
    void descartar();

private:
    std::string motivo_;
    int atraso_;
};

// Asks one client to cancel a pending shutdown ("GET /naoDesligar") and
// stores the outcome as a log record; does nothing at all unless enabled.
class ClientExecutionAbortJob final : public ClientRequestJob {
public:
    ClientExecutionAbortJob(DB::BasicORMapper& mapper, DB::Model::Cliente cliente, std::string opcao)
        : ClientRequestJob(mapper, std::move(cliente), std::move(opcao)) {}

    void run() override;
    void log_error() override;
    bool cancelamento() const override { return true; }
};

} // namespace QEL
