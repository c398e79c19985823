// qelupssim: a UPS on a pseudo-terminal, speaking generation 10 or 20 of the
// serial protocol, for operators and for the server's tests.

#include "tools/upssim/number.hpp"
#include "tools/upssim/scenario.hpp"
#include "simulator.hpp"
#include "torvi/texto.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

namespace po = boost::program_options;
using namespace QEL::UPSSim;

namespace {

const char* const USAGE = "Usage: qelupssim [OPTIONS]\n"
                          "\n"
                          "Simulates a UPS on a new pseudo-terminal. The first line on standard output\n"
                          "is \"pty: /dev/pts/N\", the slave to open as the serial port. Scenario\n"
                          "commands are read from --script and, one per line, from standard input.\n";

int usage_error(const std::string& text)
{
    Torvi::Diagnostico() << "qelupssim: " << text << "\nTry 'qelupssim --help'.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Ignoring SIGPIPE makes a write to a pipe or terminal whose reader has gone away fail with an
    // error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    po::options_description general("Options");
    general.add_options()
        ("help,h", "print this help and exit")
        ("link", po::value<std::string>()->value_name("PATH"),
         "also make PATH a symbolic link to the slave (kept up to date, removed at exit)")
        ("script", po::value<std::string>()->value_name("FILE"),
         "play the scenario in FILE once at start; the simulator then keeps running")
        ("periodo", po::value<std::string>()->value_name("SECONDS")->default_value("0.5"),
         "period of the data packets")
        ("escala", po::value<std::string>()->value_name("F")->default_value("1"),
         "time scale: every wait, silence, vanishing and drift of the scenario and the data period last F times "
         "as long (0.01 to 100)")
        ("ignorar-comandos", "refuse inverter and value commands (still answers identification)")
        ("estrito", "answer only identification requests of the own generation")
        ("alternar-pedidos", "answer and obey only every other request read from the line")
        ("alternar-dados", "send only every other data packet")
        ("log-tx", po::value<std::string>()->value_name("FILE"),
         "log every frame written to the line: local time and hex bytes, one line each")
        ("log-rx", po::value<std::string>()->value_name("FILE"), "log every frame read from the line, likewise");

    // The device options are built from campos_config(), one option per field. Each takes its
    // value as a string, which is parsed further below so that a bad value is reported like any
    // other usage error.
    po::options_description device("Device (also settable later with the scenario command \"config FIELD VALUE\")");
    for (const CampoConfig& c : campos_config())
        device.add_options()(c.nome, po::value<std::string>()->value_name("VALUE"), c.ajuda);

    po::options_description all;
    all.add(general).add(device);

    // Parsing errors such as an unknown option or a missing value end with status 2 through
    // usage_error, before anything is opened.
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        return usage_error(e.what());
    }

    // Help is handled before any value is checked, so --help prints and exits 0 even when other
    // options carry bad values.
    if (vm.count("help")) {
        std::cout << USAGE << "\n" << all << "\nDefaults: generation 20, model 1, board 1, firmware 1, 2 sealed batteries,\n"
                     "thresholds 95/140 V (120 V range) and 175/250 V (220 V range), outputs 115\n"
                     "and 220 V, charger 1.5 A, nominal input and output 220 V, every measurement\n"
                     "reported. Readings: input and output after the nominal voltages, 13.6 V per\n"
                     "battery, load 30 %, 35 degrees C.\n"
                  << "\nScenario commands (one per line, '#' starts a comment):\n"
                  << scenario_help()
                  << "\nFrames in the logs: \"2025-06-01T12:00:00.123 FF 05 01 06 FE\"; bytes outside any\n"
                     "valid frame carry the tag \"lixo\", a frame sent damaged on purpose \"danificado\".\n"
                     "Stops on SIGTERM, SIGINT or \"sair\".\n";
        return 0;
    }

    Opcoes opcoes;
    try {
        // Only the device fields given on the command line are set; the rest keep the defaults of
        // Opcoes::config. Any std::invalid_argument raised in this block, including the two range
        // checks below, becomes a usage error with status 2.
        for (const CampoConfig& c : campos_config())
            if (vm.count(c.nome))
                definir_config(opcoes.config, c.nome, parse_valor_config(c, vm[c.nome].as<std::string>()));
        const std::string periodo = vm["periodo"].as<std::string>();
        // For example "0.005" or "abc" are refused and "2" gives a packet every 2 s (before
        // scaling). The test order means a non-numeric text never reaches the range check.
        if (!parse_number(periodo, opcoes.periodo) || opcoes.periodo < 0.01 || opcoes.periodo > 3600)
            throw std::invalid_argument("periodo: expected seconds between 0.01 and 3600, got '" + periodo + "'");
        const std::string escala = vm["escala"].as<std::string>();
        if (!parse_number(escala, opcoes.escala) || opcoes.escala < 0.01 || opcoes.escala > 100)
            throw std::invalid_argument("escala: expected a factor between 0.01 and 100, got '" + escala + "'");
    } catch (const std::invalid_argument& e) {
        return usage_error(e.what());
    }
    // These four options take no value: their presence alone turns the behaviour on.
    opcoes.ignorar_comandos = vm.count("ignorar-comandos") > 0;
    opcoes.estrito = vm.count("estrito") > 0;
    opcoes.alternar_pedidos = vm.count("alternar-pedidos") > 0;
    opcoes.alternar_dados = vm.count("alternar-dados") > 0;
    if (vm.count("link"))
        opcoes.link = vm["link"].as<std::string>();
    if (vm.count("log-tx"))
        opcoes.log_tx = vm["log-tx"].as<std::string>();
    if (vm.count("log-rx"))
        opcoes.log_rx = vm["log-rx"].as<std::string>();

    // The whole script is read and parsed before the simulator is built, so a bad scenario stops
    // with status 2, prefixed by the file name, before any pseudo-terminal exists.
    if (vm.count("script")) {
        const std::string path = vm["script"].as<std::string>();
        std::ifstream file(path);
        if (!file)
            return usage_error("cannot read " + path);
        std::ostringstream text;
        text << file.rdbuf();
        try {
            opcoes.script = parse_scenario(text.str());
        } catch (const ScenarioError& e) {
            Torvi::Diagnostico() << "qelupssim: " << path << ": " << e.what();
            return 2;
        }
        // script_name is set only when --script is given; the simulator uses it to name the steps'
        // source and to announce the script's end.
        opcoes.script_name = path;
    }

    // Any exception escaping the simulator, at construction or while running, ends the program
    // with status 1. This keeps it apart from status 2 for bad usage.
    try {
        Simulator simulator(std::move(opcoes));
        return simulator.run();
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "main: " << e.what();
        return 1;
    }
}
