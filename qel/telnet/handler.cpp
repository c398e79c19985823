/*
 * Runs one telnet console session. The parser and the command runner are built for the session,
 * then the login is checked against the stored credentials through a limiter shared with the web
 * front end. After a login, the server's login deadline gives way to an idle timeout, the help is
 * shown, and lines are read and run until the runner quits or the session closes. opcoes_servidor
 * supplies the login deadline to the server before any session exists.
 */
#include "qel/telnet/handler.hpp"

#include <arpa/inet.h>

#include "qel/db/model/credencial.hpp"
#include "qel/db/model/limitador_tentativas.hpp"
#include "qel/config/config.hpp"
#include "qel/server/manager.hpp"
#include "qel/telnet/command_handler.hpp"
#include "qel/telnet/command_parser.hpp"
#include "torvi/telnet/session.hpp"

namespace QEL { namespace Telnet {

const char* const Handler::banner = "Monitor de no-breaks QEL\n\n";

namespace {

using Torvi::Telnet::Session;

// A zero or negative setting falls back to the default, so segundos(0, 60) gives 60 s and
// segundos(45, 60) gives 45 s.
std::chrono::seconds segundos(int valor, int padrao) { return std::chrono::seconds(valor > 0 ? valor : padrao); }

} // namespace

namespace {

// The key the login limiter counts wrong logins under: the same as the web's
// (an IPv4 address as itself, an IPv6 client by its /64 network, as 16 hex
// digits and "/64"), so one guesser shares one allowance across both.
std::string chave_login(const std::string& endereco) {
    // Any text without ':' or that does not parse as IPv6 is returned unchanged. Otherwise the
    // first 8 bytes give 16 hex digits, so "2001:db8::1" becomes "20010db800000000/64".
    in6_addr v6{};
    if (endereco.find(':') == std::string::npos || ::inet_pton(AF_INET6, endereco.c_str(), &v6) != 1)
        return endereco;
    static const char digitos[] = "0123456789abcdef";
    std::string chave;
    for (int i = 0; i < 8; ++i) {
        chave += digitos[v6.s6_addr[i] >> 4];
        chave += digitos[v6.s6_addr[i] & 15];
    }
    return chave + "/64";
}

} // namespace

Torvi::Telnet::Server::Opcoes Handler::opcoes_servidor(const Server::Config& config) {
    Torvi::Telnet::Server::Opcoes opcoes;
    // The deadline counts from the connection until remover_prazo in handle, and aviso_prazo is
    // the text shown when it runs out.
    opcoes.prazo_inicial = segundos(config.get(&Server::Config::telnet_prazo_login_),
                                    Server::Config::default_telnet_prazo_login);
    opcoes.aviso_prazo = "\nTempo para login esgotado.\n";
    return opcoes;
}

std::string Handler::strip(const std::string& text) {
    static const char* const blanks = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    // For example, "  ana \r" gives "ana", and an all-blank text gives an empty string.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

bool Handler::do_authentication(Session& session) {
    using Desfecho = DB::Model::LimitadorTentativas::Desfecho;
    for (int tentativa = 0; tentativa < tentativas; ++tentativa) {
        const std::string usuario = strip(session.readline("Usuario: ", true));
        // A client that leaves at either prompt ends the dialogue as a failed login.
        if (session.closed()) return false;
        const std::string senha = strip(session.readline("Senha: ", false));
        if (session.closed()) return false;
        session.print("\n");
        // Wrong logins count per address with the web's, so that neither
        // front end gives a guesser a fresh allowance.
        const auto resultado = manager_.limitador_login().tentar(chave_login(session.endereco_remoto()), [&] {
            return DB::Model::Credencial::autenticar(manager_.mapper(), usuario, senha);
        });
        switch (resultado.desfecho) {
        case Desfecho::aceito: return true;
        // A blocked address ends the whole connection, not just this attempt, with the wait the
        // limiter reports.
        case Desfecho::bloqueado:
            session.print("Muitas tentativas erradas deste endereco; tente de novo em " +
                          std::to_string(resultado.espera.count()) + " s.\n");
            return false;
        case Desfecho::recusado: break;
        }
        session.print("Usuario/senha invalidos.\n\n");
        // Nothing is held while the session waits here.
        if (!session.pausar(pausa_falha)) return false;
    }
    return false;
}

void Handler::handle(Session& session) {
    // The parser and runner are made before the login so that each session has its own; the runner
    // is only used after a login succeeds.
    CommandParser parser;
    parser.init_options_map();
    CommandHandler runner(session, manager_);
    if (!do_authentication(session)) return;

    const auto inatividade = segundos(manager_.config().get(&Server::Config::telnet_inatividade_),
                                      Server::Config::default_telnet_inatividade);
    // Dropping the login deadline only after the login succeeds keeps it covering the whole
    // dialogue; from here on only inactivity ends the session.
    session.remover_prazo();
    session.definir_ociosidade(inatividade, "\nSessao encerrada apos " + std::to_string(inatividade.count()) +
                                                " s sem atividade.\n");

    session.print("\n");
    // Running "ajuda" as if it were typed prints the usage text once at the start.
    parser.execute(runner, {"ajuda"});
    for (;;) {
        const std::string line = session.readline("\n> ");
        if (session.closed()) return;
        std::vector<std::string> words;
        CommandParser::split_line(line, words);
        parser.execute(runner, words);
        // Checked after every command, so "sair" ends the loop before the next prompt.
        if (runner.quit() || session.closed()) return;
    }
}

}} // namespace QEL::Telnet
