#ifndef QEL_TOOLS_QELUPSSIM_SIMULATOR_HPP
#define QEL_TOOLS_QELUPSSIM_SIMULATOR_HPP

// The simulator's event loop: one thread serving the pty, standard input,
// the data timer, the scenario players and the stop signals.

#include "tools/upssim/scenario.hpp"
#include "tools/upssim/ups_model.hpp"

#include <memory>
#include <string>
#include <vector>

namespace QEL {
namespace UPSSim {

struct Opcoes {
    Configuracao config;
    double periodo = 0.5; // seconds between data packets
    // Every duration the simulator plays (waits, silences, vanishings,
    // drifts, the data period) is multiplied by this, so a scenario of
    // minutes plays in seconds where the peer's own timers allow it.
    double escala = 1.0;
    bool ignorar_comandos = false;
    bool estrito = false;
    bool alternar_pedidos = false; // answer and obey every other request only
    bool alternar_dados = false;   // send every other data packet only
    std::string link;           // symbolic link to the slave, empty for none
    std::string log_tx;         // frames written to the line
    std::string log_rx;         // frames read from the line
    std::string script_name;    // for messages
    std::vector<Passo> script;  // played once from the start
};

class Simulator {
public:
    explicit Simulator(Opcoes opcoes);
    ~Simulator();

    // Runs until "sair", SIGTERM or SIGINT; returns the exit status. Throws
    // when the pty, the link or a log file cannot be set up.
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace UPSSim
} // namespace QEL

#endif
