// qelgsmsim: a GSM modem on a pseudo-terminal, answering the AT commands the
// server's SMS sender uses, and recording every message it is asked to send.
// Lets an operator (and the tests) try the SMS path without a modem.

#include "modem.hpp"
#include "tools/upssim/pty.hpp"
#include "torvi/texto.hpp"

#include <boost/program_options.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace po = boost::program_options;
using namespace QEL::GSMSim;

namespace {

// Printed before the option table on --help. It promises that the "pty: " line comes first on
// standard output, which main writes before anything else there.
const char* const USAGE =
    "Uso: qelgsmsim [OPCOES]\n"
    "\n"
    "Simula um modem GSM num novo pseudo-terminal. A primeira linha na saida\n"
    "padrao e \"pty: /dev/pts/N\", o dispositivo a configurar em gsm.porta. Responde\n"
    "AT, AT+CREG?, AT+CSQ, AT+CMGF=1, AT+CSCS=\"<conjunto>\" (GSM, IRA, 8859-1 ou UCS2;\n"
    "GSM no inicio) e AT+CMGS=\"<numero>\" (com o prompt \"> \"), e registra cada\n"
    "mensagem que o servidor pedir para enviar. Com GSM ou IRA, uma mensagem com\n"
    "byte acima de 0x7F (acento em ISO-8859-1 ou UTF-8) recebe ERROR e nao e enviada.\n";

// Set only by the signal handler; the main loop and escrever_tudo both check it. A volatile
// sig_atomic_t is what a handler may portably write.
volatile std::sig_atomic_t parar = 0;

void ao_sinal(int) { parar = 1; }

// Reports a usage problem as one diagnostic plus a hint to try --help, and returns exit status 2,
// which main returns directly.
int erro_de_uso(const std::string& texto)
{
    Torvi::Diagnostico() << "qelgsmsim: " << texto << "\nTente 'qelgsmsim --help'.\n";
    return 2;
}

// Maps the termios speed constants to digits for the line summary; any other speed shows as "?".
const char* velocidade(speed_t s)
{
    switch (s) {
    case B1200: return "1200";
    case B2400: return "2400";
    case B4800: return "4800";
    case B9600: return "9600";
    case B19200: return "19200";
    case B38400: return "38400";
    case B57600: return "57600";
    case B115200: return "115200";
    default: return "?";
    }
}

// The line settings the server gave the slave, e.g. "38400 8N1 RTS/CTS".
std::string ajustes_da_linha(const std::string& escravo)
{
    // Opens the slave separately, non-blocking and without making it the controlling terminal,
    // only to read the settings the other end chose. The descriptor is closed before the text is
    // built. Any failure gives "", which the caller treats as nothing to report.
    const int fd = ::open(escravo.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    termios t{};
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    if (!ok)
        return "";
    // Example: B38400 with CS8, no PARENB, no CSTOPB and CRTSCTS set gives "38400 8N1 RTS/CTS".
    // Any CSIZE other than CS5 to CS7 reports 8.
    std::string texto = velocidade(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: texto += " 5"; break;
    case CS6: texto += " 6"; break;
    case CS7: texto += " 7"; break;
    default: texto += " 8"; break;
    }
    texto += (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? "O" : "E") : "N";
    texto += (t.c_cflag & CSTOPB) ? "2" : "1";
    // RTS/CTS wins when hardware and software flow control are both set; either IXON or IXOFF
    // alone counts as XON/XOFF.
    if (t.c_cflag & CRTSCTS)
        texto += " RTS/CTS";
    else if (t.c_iflag & (IXON | IXOFF))
        texto += " XON/XOFF";
    else
        texto += " sem controle de fluxo";
    return texto;
}

// Writes until every byte is out, stopping early when parar is set or write fails with anything
// but EAGAIN or EINTR. A zero, EAGAIN or EINTR result waits up to 50 ms for the descriptor to
// become writable, so a full buffer does not make the loop spin.
void escrever_tudo(int fd, const std::string& bytes)
{
    std::size_t feito = 0;
    while (feito < bytes.size() && !parar) {
        const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        if (n > 0) {
            feito += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // nobody has the line open any more
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Without this, a write to a pty with no reader would raise SIGPIPE and end the process; while
    // it is ignored, write returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    po::options_description opcoes("Opcoes");
    opcoes.add_options()
        ("help,h", "mostra esta ajuda e termina")
        ("link", po::value<std::string>()->value_name("CAMINHO"),
         "mantem CAMINHO como link simbolico para o escravo do pty (removido ao sair)")
        ("registro", po::value<std::string>()->value_name("ARQUIVO"),
         "acrescenta a ARQUIVO uma linha por mensagem enviada: numero, TAB, texto")
        ("comandos", po::value<std::string>()->value_name("ARQUIVO"),
         "acrescenta a ARQUIVO uma linha por comando recebido (\"SMS <texto>\" para o\n"
         "texto de uma mensagem, \"ESC <texto>\" para uma mensagem cancelada)")
        ("erro", po::value<std::vector<std::string>>()->value_name("CHAVE[:N]")->composing(),
         "responde ERROR ao comando CHAVE (as N primeiras vezes, ou sempre);\n"
         "pode ser repetida")
        ("silencio", po::value<std::vector<std::string>>()->value_name("CHAVE[:N]")->composing(),
         "nao responde ao comando CHAVE (as N primeiras vezes, ou sempre);\n"
         "pode ser repetida")
        ("atraso", po::value<int>()->value_name("MS")->default_value(0),
         "espera MS milissegundos antes de cada resposta")
        ("sem-eco", "nao repete os comandos recebidos (como depois de ATE0)");

    // Parse failures from Boost, such as an unknown option or a value that is not a number, become
    // a usage error with status 2.
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(opcoes).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        return erro_de_uso(e.what());
    }
    // Help prints the usage, the option table and the list of keys, then exits 0 without opening a
    // pty.
    if (vm.count("help")) {
        std::cout << USAGE << "\n" << opcoes
                  << "\nCHAVE e uma de: AT, AT+CREG?, AT+CSQ, AT+CMGF=1, AT+CSCS (qualquer conjunto),\n"
                     "AT+CMGS (qualquer numero),\n"
                     "SMS (o texto da mensagem, respondido apos o Ctrl-Z) ou '*' (todos).\n"
                     "Texto escrito nos arquivos: \\n, \\r, \\t, \\\\ e \\xNN para os demais bytes\n"
                     "de controle ou acima de 0x7E. Termina com SIGTERM ou SIGINT.\n";
        return 0;
    }

    // Echo is on unless --sem-eco is given, as for a modem that has not yet received ATE0.
    Modem modem(vm.count("sem-eco") == 0);
    // ler_falha turns each --erro or --silencio value into a key and a count, -1 meaning always.
    // One bad value ends the program with status 2 before any pty exists.
    for (const char* tipo : {"erro", "silencio"}) {
        if (!vm.count(tipo))
            continue;
        for (const std::string& texto : vm[tipo].as<std::vector<std::string>>()) {
            std::string chave_lida;
            int vezes = 0;
            if (!ler_falha(texto, chave_lida, vezes))
                return erro_de_uso(std::string("--") + tipo + ": chave ou contagem invalida: '" + texto + "'");
            if (std::string(tipo) == "erro")
                modem.responder_erro(chave_lida, vezes);
            else
                modem.silenciar(chave_lida, vezes);
        }
    }
    // The delay is limited to 0 through 600000 ms, ten minutes.
    const int atraso = vm["atraso"].as<int>();
    if (atraso < 0 || atraso > 600000)
        return erro_de_uso("--atraso: esperado de 0 a 600000 ms");

    // Both logs are opened to append in binary mode, so earlier records survive a restart. Each
    // write below is flushed at once, so a reader of the file sees lines as they happen.
    std::ofstream registro, comandos;
    if (vm.count("registro")) {
        registro.open(vm["registro"].as<std::string>(), std::ios::app | std::ios::binary);
        if (!registro)
            return erro_de_uso("nao foi possivel abrir " + vm["registro"].as<std::string>());
    }
    if (vm.count("comandos")) {
        comandos.open(vm["comandos"].as<std::string>(), std::ios::app | std::ios::binary);
        if (!comandos)
            return erro_de_uso("nao foi possivel abrir " + vm["comandos"].as<std::string>());
    }

    // sa_flags stays zero. The handler only sets parar, which the loop checks after each poll of
    // at most 100 ms.
    struct sigaction acao{};
    acao.sa_handler = ao_sinal;
    sigaction(SIGTERM, &acao, nullptr);
    sigaction(SIGINT, &acao, nullptr);

    try {
        QEL::UPSSim::PtyMaster pty = QEL::UPSSim::open_pty();
        QEL::UPSSim::SlaveLink link(vm.count("link") ? vm["link"].as<std::string>() : "");
        // point_to is called only when --link was given.
        if (vm.count("link"))
            link.point_to(pty.slave_path);
        // std::endl flushes, so a script reading this pipe gets the slave path at once.
        std::cout << "pty: " << pty.slave_path << std::endl;

        // conectado records whether bytes have arrived since the last hang-up, so "porta aberta"
        // and "porta fechada" are each logged once per session. linha_anterior holds the last line
        // settings logged, so settings are logged again only when they change.
        bool conectado = false;
        std::string linha_anterior;
        while (!parar) {
            pollfd p{pty.fd, POLLIN, 0};
            // The 100 ms timeout bounds how long a signal can go unnoticed. EINTR simply loops
            // back to the parar check; any other poll failure ends the program through the catch
            // with status 1.
            if (::poll(&p, 1, 100) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            // What the server wrote before it closed the port is still read:
            // on a real line those bytes reached the modem.
            char buf[512];
            // Bytes are read only when POLLIN is reported, so n is 0 after a plain timeout.
            const ssize_t n = (p.revents & POLLIN) ? ::read(pty.fd, buf, sizeof buf) : 0;
            if (n <= 0) {
                // Without POLLHUP, n <= 0 means a timeout or a failed read, and the loop polls
                // again. While nobody holds the slave, the master keeps reporting the hang-up, and
                // the 20 ms sleep keeps that from becoming a busy loop.
                if (p.revents & POLLHUP) {
                    // Nobody has the line open: what the modem was writing is
                    // lost, as on a real line.
                    if (conectado) {
                        Torvi::Diagnostico() << "qelgsmsim: porta fechada";
                        // Drops the modem's partial command line and message text, so the next
                        // session starts in command mode.
                        modem.linha_fechada();
                        QEL::UPSSim::pty_discard_pending(pty.slave_path);
                        conectado = false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                continue;
            }
            if (!conectado) {
                Torvi::Diagnostico() << "qelgsmsim: porta aberta";
                conectado = true;
            }
            // A chunk may hold part of a line or several lines; Modem keeps its parse state
            // between calls, so where the chunks break does not matter. The whole reply for the
            // chunk is built before any of it is written.
            const std::string resposta = modem.receber(std::string(buf, static_cast<std::size_t>(n)));
            // ocorrencias() hands over and clears the events gathered during receber, so each
            // event is printed and logged exactly once.
            for (const Ocorrencia& o : modem.ocorrencias()) {
                switch (o.tipo) {
                case Ocorrencia::COMANDO: {
                    std::cout << "comando: " << escapar(o.texto) << std::endl;
                    if (comandos.is_open())
                        comandos << escapar(o.texto) << "\n" << std::flush;
                    // The settings are read again after every command, so a change the server
                    // makes between commands is logged once.
                    const std::string linha = ajustes_da_linha(pty.slave_path);
                    if (!linha.empty() && linha != linha_anterior) {
                        Torvi::Diagnostico() << "qelgsmsim: linha " << linha;
                        linha_anterior = linha;
                    }
                    break;
                }
                // The message log gets one line per message: the escaped number, a tab, then the
                // escaped text.
                case Ocorrencia::MENSAGEM:
                    std::cout << "SMS para " << escapar(o.numero) << ": " << escapar(o.texto) << std::endl;
                    if (registro.is_open())
                        registro << escapar(o.numero) << "\t" << escapar(o.texto) << "\n" << std::flush;
                    break;
                // A cancelled message goes to the command log with its partial text, never to the
                // message log.
                case Ocorrencia::CANCELADA:
                    std::cout << "SMS cancelado (ESC) para " << escapar(o.numero) << std::endl;
                    if (comandos.is_open())
                        comandos << "ESC " << escapar(o.texto) << "\n" << std::flush;
                    break;
                }
            }
            if (resposta.empty())
                continue;
            // The delay comes after the events are logged and before the reply is written, so
            // --atraso changes when answers arrive but not the order of the logs.
            if (atraso > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(atraso));
            // Write failures are not reported here; a closed line shows up as POLLHUP on a later
            // poll.
            escrever_tudo(pty.fd, resposta);
        }
        ::close(pty.fd);
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "main: " << e.what();
        return 1;
    }
    return 0;
}
