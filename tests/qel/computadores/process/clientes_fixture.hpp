#pragma once
// A migrated server database in a scratch directory, with helpers to
// register clients and scripts and to read the log the client jobs write.
#include <string>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/cliente.hpp"
#include "qel/db/model/script.hpp"
#include "qel/server/database.hpp"
#include "support/temp_dir.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace qeltest {

class BancoClientes {
public:
    // The seeded "localhost" client is removed unless asked to stay.
    explicit BancoClientes(bool manter_semente = false) : database_(dir_.file("qelupsserver.dat")) {
        if (!manter_semente) database_.connection().execute("DELETE FROM cliente");
    }

    QEL::DB::BasicORMapper& mapper() { return database_.mapper(); }

    // Registers a client; acao 1 runs `script` (null: none), as loaded back
    // from the database.
    QEL::DB::Model::Cliente registrar(const std::string& ip, int acao = 0,
                                      const QEL::DB::Model::Script* script = nullptr) {
        QEL::DB::Model::Cliente cliente;
        cliente.ip = ip;
        cliente.acao_cliente = acao;
        if (script) cliente.script_id.set(*script);
        mapper().dump(cliente);
        QEL::DB::Model::Cliente lido;
        mapper().load_first(lido, cliente.id.value());
        return lido;
    }

    QEL::DB::Model::Script script(const std::string& nome, const std::string& conteudo) {
        QEL::DB::Model::Script s;
        s.nome = nome;
        s.conteudo = conteudo;
        mapper().dump(s);
        return s;
    }

    // The log messages, oldest first.
    std::vector<std::string> log() {
        std::vector<std::string> linhas;
        auto st = database_.connection().create_statement("SELECT mensagem FROM log ORDER BY id");
        while (st.step()) linhas.push_back(std::any_cast<std::string>(st.columns()[std::size_t{0}].value));
        return linhas;
    }

    // created_at of the newest log row, as stored.
    std::string ultimo_instante() {
        auto st = database_.connection().create_statement("SELECT created_at FROM log ORDER BY id DESC LIMIT 1");
        if (!st.step()) return {};
        return std::any_cast<std::string>(st.columns()[std::size_t{0}].value);
    }

private:
    TempDir dir_;
    QEL::Server::Database database_;
};

} // namespace qeltest
