// The console commands that edit records: users, notification recipients
// and client computers. Names and addresses typed by the operator travel
// to the database as bound values, never inside the SQL text.
#include "qel/telnet/command_handler.hpp"

#include <boost/program_options/variables_map.hpp>

#include <vector>

#include "qel/computadores/client_jobs.hpp"
#include "qel/db/model/cliente.hpp"
#include "qel/computadores/cliente_list.hpp"
#include "qel/db/model/credencial.hpp"
#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/db/model/evento_notificacao.hpp"
#include "qel/db/model/script.hpp"
#include "qel/db/model/usuario.hpp"
#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/cadastro/validacao_endereco.hpp"

namespace QEL { namespace Telnet {

using namespace DB::Model;

namespace {

// Callers test count(name) first. On an absent option, as<std::string> throws boost::bad_any_cast,
// which process_command would print.
std::string texto(const boost::program_options::variables_map& options, const char* name) {
    return options[name].as<std::string>();
}

// The records of T whose `column` equals `value`.
template <class T>
std::vector<T> por(DB::BasicORMapper& mapper, const char* column, const std::string& value) {
    std::vector<T> list;
    // The value goes in as a bound parameter. Every matching row is returned, and callers use
    // front() when one is found.
    mapper.load(list, DB::Conditions()(column, value));
    return list;
}

} // namespace

// The actions are tried in order: adicionar, modificar, remover, listar. The first two need
// --senha. Each handled branch returns true even when it refuses, and false means no action
// matched.
bool CommandHandler::usuario(const Options& options) {
    DB::BasicORMapper& mapper = manager_.mapper();
    const bool senha = options.count("senha") > 0;
    if (options.count("adicionar") && senha) {
        const std::string nome = texto(options, "adicionar");
        // The login reads the name up to the first blank or ':' and refuses
        // an empty password, so such an account could never log in.
        if (nome.empty() || nome.find_first_of(": \t") != std::string::npos) {
            print("Nome de usuario invalido: informe um nome sem espacos nem ':'.\n");
            return true;
        }
        if (texto(options, "senha").empty()) {
            print("Senha vazia nao e aceita: informe uma senha com --senha.\n");
            return true;
        }
        // Duplicate names are refused before writing. Adding "maria" twice prints "ja esta
        // cadastrado" the second time.
        if (!por<Usuario>(mapper, "usuario", nome).empty()) {
            print("Usuario '" + nome + "' ja esta cadastrado.\n");
            return true;
        }
        Usuario conta;
        conta.usuario = nome;
        // The password goes through Credencial::definir_senha instead of being assigned to a field
        // of conta.
        Credencial::definir_senha(conta, texto(options, "senha"));
        mapper.dump(conta);
        print("Usuario '" + nome + "' adicionado.\n");
        return true;
    }
    if (options.count("modificar") && senha) {
        const std::string nome = texto(options, "modificar");
        // The name is looked up before the password is checked, so an unknown user is reported
        // first even with an empty password.
        auto contas = por<Usuario>(mapper, "usuario", nome);
        if (contas.empty()) {
            print("Usuario '" + nome + "' nao encontrado.\n");
            return true;
        }
        if (texto(options, "senha").empty()) {
            print("Senha vazia nao e aceita: informe uma senha com --senha.\n");
            return true;
        }
        Credencial::definir_senha(contas.front(), texto(options, "senha"));
        mapper.dump(contas.front());
        // Again after the write: a login checked in between must not keep
        // the old password alive in the cache.
        Credencial::usuarios_alterados();
        print("Usuario '" + nome + "' modificado.\n");
        return true;
    }
    if (options.count("remover")) {
        const std::string nome = texto(options, "remover");
        // "admin" is refused by name before any lookup, whatever other accounts exist.
        if (nome == "admin") {
            print("Usuario '" + nome + "' nao pode ser removido.\n");
            return true;
        }
        auto contas = por<Usuario>(mapper, "usuario", nome);
        if (contas.empty()) {
            print("Usuario '" + nome + "' nao encontrado.\n");
            return true;
        }
        // The last account is kept: without it nobody could log in again.
        bool ultima = false;
        // The count of other accounts and the delete run in one transaction, so the decision and
        // the delete are applied together. For example, with accounts admin and joao, removing
        // joao counts 1 other and deletes it. A sole account counts 0, so ultima stays true and
        // nothing is deleted.
        mapper.transacao([&] {
            ultima = mapper.count_objects(Usuario::table_name(),
                                          DB::Conditions("id <> :id")("id", contas.front().id.value())) == 0;
            if (!ultima) mapper.destroy_object(Usuario::table_name(), contas.front().id.value());
        });
        if (ultima) {
            print("Usuario '" + nome + "' e a ultima conta e nao pode ser removido.\n");
            return true;
        }
        // Only reached after a real delete, so the login cache is refreshed without the removed
        // account.
        Credencial::usuarios_alterados();
        print("Usuario '" + nome + "' removido.\n");
        return true;
    }
    if (options.count("listar")) {
        std::vector<Usuario> contas;
        // Listed sorted by name, one per line.
        mapper.load(contas, DB::Conditions(), DB::OrderBy("usuario"), DB::Limit());
        std::string text;
        for (const Usuario& conta : contas) text += conta.usuario.value() + "\n";
        print(text);
        return true;
    }
    return false;
}

// The actions are adicionar (needs --evento), remover (needs --evento) and listar, tried in that
// order. False means none matched.
bool CommandHandler::dest(const Options& options) {
    DB::BasicORMapper& mapper = manager_.mapper();
    const bool evento = options.count("evento") > 0;
    if (options.count("adicionar") && evento) {
        const std::string endereco = texto(options, "adicionar");
        // A non-empty text from problema_destino is the refusal shown to the operator. In that
        // case nothing is read or written.
        if (const std::string problema = ValidacaoEndereco::problema_destino(endereco); !problema.empty()) {
            print(problema + "\n");
            return true;
        }
        auto lista = por<DestinatarioNotificacao>(mapper, "endereco", endereco);
        DestinatarioNotificacao destinatario;
        if (lista.empty()) {
            destinatario.endereco = endereco;
            // A new recipient is written first, so it has a stored record before its event types
            // are attached. An existing recipient is reused, so adding again only adds event
            // types.
            mapper.dump(destinatario);
        } else {
            destinatario = lista.front();
        }
        // Each --evento value is subscribed separately.
        for (int tipo : options["evento"].as<std::vector<int>>()) destinatario.add_evento_notificacao(tipo);
        print("Destinatario adicionado.\n");
        return true;
    }
    if (options.count("remover") && evento) {
        auto lista = por<DestinatarioNotificacao>(mapper, "endereco", texto(options, "remover"));
        if (lista.empty()) {
            print("Destinatario nao cadastrado.\n");
            return true;
        }
        DestinatarioNotificacao& destinatario = lista.front();
        for (int tipo : options["evento"].as<std::vector<int>>()) destinatario.remove_evento_notificacao(tipo);
        std::vector<EventoNotificacao> restantes;
        // After removing the given types, the remaining subscriptions are reloaded from the
        // database. The recipient itself is deleted only when none are left. For example,
        // subscribed to 1 and 2, removing 1 keeps it, while removing 2 afterwards deletes it. The
        // message is the same either way.
        mapper.load(restantes, DB::Conditions()("destinatario_notificacao_id", destinatario.id.value()));
        if (restantes.empty()) mapper.destroy_object(DestinatarioNotificacao::table_name(), destinatario.id.value());
        print("Destinatario removido.\n");
        return true;
    }
    if (options.count("listar")) {
        std::vector<DestinatarioNotificacao> lista;
        mapper.load(lista);
        std::string text;
        for (DestinatarioNotificacao& destinatario : lista) {
            text += destinatario.endereco.value() + ": ";
            // The subscriptions are loaded per recipient, one query each, before being read.
            // Output looks like "a@b: 1 2 ".
            destinatario.eventos_notificacao.load();
            for (const EventoNotificacao& inscricao : destinatario.eventos_notificacao.children())
                text += std::to_string(inscricao.tipo_evento.value()) + " ";
            text += "\n";
        }
        print(text);
        return true;
    }
    return false;
}

// The actions are tried in order: listar, procurar, adicionar, testar, remover, executar. The
// first present one runs, and false means none matched.
bool CommandHandler::cliente(const Options& options) {
    DB::BasicORMapper& mapper = manager_.mapper();
    if (options.count("listar")) {
        std::vector<Cliente> clientes;
        mapper.load(clientes);
        // Line by line: a client whose script is missing ends the list with
        // the error after the lines before it.
        for (Cliente& cliente : clientes) {
            print(cliente.ip.value() + ": ");
            // acao_cliente 1 runs the linked script; any other value is shown as a shutdown.
            if (cliente.acao_cliente.value() == 1) {
                cliente.script_id.load();
                print("executar '" + cliente.script_id->nome.value() + "'\n");
            } else {
                print("desligar\n");
            }
        }
        return true;
    }
    if (options.count("procurar")) {
        // Only addresses found by ClienteList are printed; nothing is saved here.
        const auto novos = ClienteList::find_new_clients(mapper);
        if (novos.empty()) {
            print("Nenhum novo cliente encontrado.\n");
            return true;
        }
        std::string text = "Novos clientes encontrados:\n";
        for (const auto& endereco : novos) text += "  " + endereco.to_string() + "\n";
        print(text);
        return true;
    }
    if (options.count("adicionar")) {
        const std::string endereco = texto(options, "adicionar");
        if (const std::string problema = ValidacaoEndereco::problema_cliente(endereco); !problema.empty()) {
            print(problema + "\n");
            return true;
        }
        // The client is checked synchronously before anything is stored. On failure, the job's
        // result text is printed and no record is written.
        ClientCheckJob teste(endereco);
        teste.run();
        if (!teste.success()) {
            print(teste.result() + "\n");
            return true;
        }
        Cliente cliente;
        cliente.ip = endereco;
        // Saved with a null port and action 0 (shutdown) unless --script names an existing script.
        // An unknown script name stops without saving.
        cliente.porta.set_null();
        cliente.acao_cliente = 0;
        if (options.count("script")) {
            const std::string nome = texto(options, "script");
            const auto scripts = por<Script>(mapper, "nome", nome);
            if (scripts.empty()) {
                print("Script nao encontrado: " + nome + "\n");
                return true;
            }
            cliente.acao_cliente = 1;
            cliente.script_id.set(scripts.front());
        }
        mapper.dump(cliente);
        print("Cliente " + endereco + " adicionado.\n");
        return true;
    }
    if (options.count("testar")) {
        ClientCheckJob teste(texto(options, "testar"));
        teste.run();
        print(teste.result() + "\n");
        return true;
    }
    if (options.count("remover")) {
        const std::string endereco = texto(options, "remover");
        const auto clientes = por<Cliente>(mapper, "ip", endereco);
        if (clientes.empty()) {
            print("Cliente nao cadastrado.\n");
            return true;
        }
        // Deletes the first record with that address.
        mapper.destroy_object(Cliente::table_name(), clientes.front().id.value());
        print("Cliente " + endereco + " removido.\n");
        return true;
    }
    if (options.count("executar")) {
        const auto clientes = por<Cliente>(mapper, "ip", texto(options, "executar"));
        if (clientes.empty()) {
            print("Cliente nao cadastrado.\n");
            return true;
        }
        print("Enviando comando...\n");
        // The shutdown setting is read from the configuration at the moment the command is sent.
        ClientExecutionJob job(mapper, clientes.front(), "comando manual",
                               manager_.config().get(&Server::Config::habilitar_deslig_option_), 0);
        // Runs synchronously, so the console waits for the client's reply before printing the
        // result.
        job.run();
        print(job.result() + "\n");
        return true;
    }
    return false;
}

}} // namespace QEL::Telnet
