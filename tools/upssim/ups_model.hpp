#ifndef QEL_TOOLS_UPSSIM_UPS_MODEL_HPP
#define QEL_TOOLS_UPSSIM_UPS_MODEL_HPP

// State of the simulated UPS and the payloads it sends. Pure code: time comes
// in as an argument, so it runs under tests without a line or a clock.

#include "qel/ups/protocol/bytes.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace QEL {
namespace UPSSim {

using UPS::Protocol::Bytes;
using Clock = std::chrono::steady_clock;

// Identification and configuration reported by response packets (and the
// nominal-voltage flags that data packets repeat).
struct Configuracao {
    int geracao = 20;
    int modelo = 1;
    int versao_placa = 1;
    int versao_firmware = 1;
    int baterias = 2;
    int tipo_bateria = 2; // 1 stationary, 2 sealed
    int subtensao_120v = 95;
    int sobretensao_120v = 140;
    int subtensao_220v = 175;
    int sobretensao_220v = 250;
    int tensao_nominal_120v = 115;
    int tensao_nominal_220v = 220;
    double corrente_carregador = 1.5; // amperes
    int tensao_entrada_nominal = 220; // 120 or 220
    int tensao_saida_nominal = 220;   // 120 or 220
    bool mede_temperatura = true;
    bool mede_tensao_saida = true;
    bool mede_corrente_carregador = true;
};

enum class TipoCampo { Inteiro, Amperes, Nominal, Booleano, TipoBateria, Geracao };

// One settable configuration field: the same names serve as command-line
// options and as arguments of the scenario command "config".
struct CampoConfig {
    const char* nome;
    TipoCampo tipo;
    double minimo;
    double maximo;
    const char* ajuda;
};

const std::vector<CampoConfig>& campos_config();
const CampoConfig* find_campo_config(const std::string& nome);

// Parses and checks a value for a field ("on"/"off" for switches); throws
// std::invalid_argument with a message for users.
double parse_valor_config(const CampoConfig& campo, const std::string& texto);

// Stores an already checked value.
void definir_config(Configuracao& config, const std::string& nome, double valor);

// Readings that data packets carry and that scenarios set or drift.
enum class Grandeza {
    TensaoEntrada,
    TensaoSaida,
    TensaoBateria,
    Carga,
    Temperatura,
    CorrenteCarregador,
    TensaoEntradaMinima,
    TensaoEntradaMaxima,
};
constexpr std::size_t GRANDEZA_COUNT = 8;

struct InfoGrandeza {
    Grandeza grandeza;
    const char* nome;
    double minimo;
    double maximo;
    bool aceita_auto; // "auto": derived from the rest of the state
    const char* ajuda;
};

const std::vector<InfoGrandeza>& grandezas();
const InfoGrandeza* find_grandeza(const std::string& nome);
const InfoGrandeza& info(Grandeza g);

// What a received payload asked for.
enum class TipoRecebido { Identificacao, Comando1, AtivarInversor, DesativarInversor, Valor, Desconhecido };

struct ComandoRecebido {
    TipoRecebido tipo = TipoRecebido::Desconhecido;
    int geracao = 0;       // generation whose encoding it uses, 0 when unknown
    std::uint8_t seletor = 0; // value commands
    std::uint8_t valor = 0;
};

ComandoRecebido decodificar_comando(const Bytes& payload);

// A payload with the type letter ('D' or 'S') and the length of a packet of
// that generation, every other byte random: once framed, it passes the
// checksum like a real packet.
template <class Rng>
Bytes pacote_aleatorio(bool dados, int geracao, Rng& rng)
{
    const std::size_t tamanho = dados ? (geracao == 10 ? 9 : 17) : (geracao == 10 ? 6 : 14);
    Bytes p(tamanho);
    p[0] = dados ? 'D' : 'S';
    for (std::size_t i = 1; i < tamanho; ++i)
        p[i] = static_cast<std::uint8_t>(rng() & 0xFF);
    return p;
}

struct Reacao {
    bool responder = false; // send a response packet now
    bool obedecido = false; // the command changed the state
    std::string descricao;  // one line for the operator
};

class UpsModel {
public:
    explicit UpsModel(Configuracao config = Configuracao());

    const Configuracao& config() const { return config_; }
    void set_config(const std::string& nome, double valor) { definir_config(config_, nome, valor); }
    void set_geracao(int geracao) { config_.geracao = geracao; }

    // Commands from the line.
    Reacao receber(const Bytes& payload);
    void set_ignorar_comandos(bool on) { ignorar_comandos_ = on; }
    bool ignorar_comandos() const { return ignorar_comandos_; }
    // Answer only identification requests of the own generation.
    void set_estrito(bool on) { estrito_ = on; }

    // Conditions.
    void set_rede_falha(bool on) { rede_falha_ = on; }
    void set_bateria_baixa(bool on) { bateria_baixa_ = on; }
    void set_sobrecarga(bool on) { sobrecarga_ = on; }
    void set_bypass(bool on) { bypass_ = on; }
    void set_carregador(bool on) { carregador_ = on; }
    void set_inversor(bool on) { inversor_ = on; }
    bool inversor() const { return inversor_; }
    // The next data packet, and only it, reports an abrupt mains drop.
    void queda_abrupta() { queda_pendente_ = true; }
    // Every data packet reports it while on.
    void set_queda_abrupta(bool on) { queda_mantida_ = on; }

    // Readings: a fixed value (cancels a drift), back to automatic, or a
    // linear drift from `de` to `para` over `segundos` starting at `agora`.
    void set_grandeza(Grandeza g, double valor);
    void set_grandeza_auto(Grandeza g);
    void derivar(Grandeza g, double de, double para, double segundos, Clock::time_point agora);

    // Value reported for a reading at `agora` (before wire encoding).
    double leitura(Grandeza g, Clock::time_point agora) const;

    // Payloads in the layout of the current generation.
    Bytes pacote_dados(Clock::time_point agora);
    Bytes pacote_resposta() const;

private:
    struct Valor {
        double fixo = 0;
        bool automatico = false;
        bool derivando = false;
        double de = 0, para = 0, segundos = 0;
        Clock::time_point inicio;
    };

    double valor_base(Grandeza g, Clock::time_point agora) const;
    Reacao aplicar(const ComandoRecebido& comando);

    Configuracao config_;
    std::array<Valor, GRANDEZA_COUNT> valores_;
    bool ignorar_comandos_ = false;
    bool estrito_ = false;
    bool rede_falha_ = false;
    bool bateria_baixa_ = false;
    bool sobrecarga_ = false;
    bool bypass_ = false;
    bool carregador_ = true;
    bool inversor_ = false;
    bool queda_pendente_ = false;
    bool queda_mantida_ = false;
    // Input voltages reported recently, for automatic minimum and maximum.
    std::deque<std::pair<Clock::time_point, double>> historico_entrada_;
};

} // namespace UPSSim
} // namespace QEL

#endif
