/*
 * Models the simulated UPS. It holds tables of configuration fields and readings with their
 * ranges, code to parse and set configuration values, and a decoder for received payloads.
 * UpsModel keeps the configuration, a fixed, automatic or drifting value for each reading, the
 * state flags and a 10 s history of input voltage. pacote_dados and pacote_resposta encode the
 * current state as a generation-10 or generation-20 payload. receber decodes a request, decides
 * whether to answer or obey it, and hands commands to aplicar, whose changes later packets report.
 */
#include "tools/upssim/ups_model.hpp"

#include "tools/upssim/number.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace QEL {
namespace UPSSim {

namespace {

// Fields are searched by name. minimo and maximo are the inclusive range, or, for Nominal and
// Geracao fields, the only two values allowed.
const std::vector<CampoConfig> CAMPOS = {
    {"geracao", TipoCampo::Geracao, 10, 20, "protocol generation, 10 or 20"},
    {"modelo", TipoCampo::Inteiro, 0, 255, "model code"},
    {"versao-placa", TipoCampo::Inteiro, 0, 255, "board version (generation 20)"},
    {"versao-firmware", TipoCampo::Inteiro, 0, 255, "firmware version (generation 20)"},
    {"baterias", TipoCampo::Inteiro, 0, 255, "number of batteries"},
    {"tipo-bateria", TipoCampo::TipoBateria, 1, 2, "1 stationary, 2 sealed (generation 20)"},
    {"subtensao-120v", TipoCampo::Inteiro, 0, 255, "under-voltage threshold of the 120 V range, V (generation 20)"},
    {"sobretensao-120v", TipoCampo::Inteiro, 0, 255, "over-voltage threshold of the 120 V range, V (generation 20)"},
    {"subtensao-220v", TipoCampo::Inteiro, 0, 255, "under-voltage threshold of the 220 V range, V (generation 20)"},
    {"sobretensao-220v", TipoCampo::Inteiro, 0, 255, "over-voltage threshold of the 220 V range, V (generation 20)"},
    {"tensao-nominal-120v", TipoCampo::Inteiro, 0, 255, "output voltage of the 120 V range, V (generation 20)"},
    {"tensao-nominal-220v", TipoCampo::Inteiro, 0, 255, "output voltage of the 220 V range, V (generation 20)"},
    {"corrente-carregador", TipoCampo::Amperes, 0, 7.65, "charger current setting, A (generation 20, steps of 0.03 A)"},
    {"tensao-entrada-nominal", TipoCampo::Nominal, 120, 220, "nominal input voltage, 120 or 220"},
    {"tensao-saida-nominal", TipoCampo::Nominal, 120, 220, "nominal output voltage, 120 or 220"},
    {"mede-temperatura", TipoCampo::Booleano, 0, 1, "reports temperature, on|off"},
    {"mede-tensao-saida", TipoCampo::Booleano, 0, 1, "reports output voltage, on|off"},
    {"mede-corrente-carregador", TipoCampo::Booleano, 0, 1, "reports charger current, on|off (generation 20)"},
};

// info() indexes this vector by the Grandeza value, so the entries must stay in enum order.
const std::vector<InfoGrandeza> GRANDEZAS = {
    {Grandeza::TensaoEntrada, "tensao-entrada", 0, 65535, true,
     "input voltage, V (auto: 220 or 127 after the nominal input; 0 while mains fail)"},
    {Grandeza::TensaoSaida, "tensao-saida", 0, 65535, true,
     "output voltage, V (auto: the nominal output setting of the range)"},
    {Grandeza::TensaoBateria, "tensao-bateria", 0, 25.5, false, "voltage of one battery, V (steps of 0.1 V)"},
    {Grandeza::Carga, "carga", 0, 255, false, "load, % (105 or more is an overload)"},
    {Grandeza::Temperatura, "temperatura", 0, 255, false, "temperature, degrees C (generation 20)"},
    {Grandeza::CorrenteCarregador, "corrente-carregador", 0, 12.75, true,
     "charger current reading, A (generation 20; auto: the setting while charging, else 0)"},
    {Grandeza::TensaoEntradaMinima, "tensao-entrada-minima", 0, 65535, true,
     "minimum input voltage, V (auto: over the last 10 s)"},
    {Grandeza::TensaoEntradaMaxima, "tensao-entrada-maxima", 0, 65535, true,
     "maximum input voltage, V (auto: over the last 10 s)"},
};

// The span covered by the automatic minimum and maximum input readings, and how long samples stay
// in the history.
constexpr auto JANELA_MIN_MAX = std::chrono::seconds(10);

// Rounds half up and clamps to 0..255. NaN and negatives give 0, since !(v > 0) holds for both.
// Examples: 13.6 * 10 gives 136, and 300 gives 255.
std::uint8_t byte_of(double v)
{
    if (!(v > 0))
        return 0;
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(v + 0.5)));
}

// Uses the same rounding as byte_of, clamps to 0..65535 and writes the low byte first: 220 gives
// DC 00, and 300 gives 2C 01.
void put_word(Bytes& out, double v)
{
    std::uint16_t w = 0;
    if (v > 0)
        w = static_cast<std::uint16_t>(std::min(65535.0, std::floor(v + 0.5)));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

// Gives a byte with only bit n set when on, else 0.
std::uint8_t bit(bool on, int n) { return on ? static_cast<std::uint8_t>(1u << n) : 0; }

// %g keeps the numbers in messages short: 0.5 prints as 0.5 and 220 as 220.
std::string fmt(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

const std::vector<CampoConfig>& campos_config() { return CAMPOS; }

const CampoConfig* find_campo_config(const std::string& nome)
{
    for (const CampoConfig& c : CAMPOS)
        if (nome == c.nome)
            return &c;
    return nullptr;
}

double parse_valor_config(const CampoConfig& campo, const std::string& texto)
{
    // Booleano fields take on/off or 1/0 and nothing else.
    if (campo.tipo == TipoCampo::Booleano) {
        if (texto == "on" || texto == "1")
            return 1;
        if (texto == "off" || texto == "0")
            return 0;
        throw std::invalid_argument(std::string(campo.nome) + ": expected on or off, got '" + texto + "'");
    }
    double v;
    if (!parse_number(texto, v))
        throw std::invalid_argument(std::string(campo.nome) + ": not a number: '" + texto + "'");
    // Every type except Amperes must be a whole number; the charger current may carry a fraction.
    const bool inteiro = campo.tipo != TipoCampo::Amperes;
    if (inteiro && v != std::floor(v))
        throw std::invalid_argument(std::string(campo.nome) + ": expected a whole number, got '" + texto + "'");
    // Nominal and Geracao fields must equal one of the two bounds, so 127 is refused for
    // tensao-entrada-nominal. Every other type is checked against the inclusive range.
    if (campo.tipo == TipoCampo::Nominal || campo.tipo == TipoCampo::Geracao) {
        if (v != campo.minimo && v != campo.maximo)
            throw std::invalid_argument(std::string(campo.nome) + ": expected " + fmt(campo.minimo) + " or " +
                                        fmt(campo.maximo) + ", got '" + texto + "'");
    } else if (v < campo.minimo || v > campo.maximo) {
        throw std::invalid_argument(std::string(campo.nome) + ": out of range " + fmt(campo.minimo) + " to " +
                                    fmt(campo.maximo) + ": '" + texto + "'");
    }
    return v;
}

void definir_config(Configuracao& c, const std::string& nome, double v)
{
    // Integer fields take the value truncated toward zero, while corrente-carregador keeps the
    // fraction and the booleans test for non-zero. Any name missing from this chain throws.
    const int i = static_cast<int>(v);
    if (nome == "geracao") c.geracao = i;
    else if (nome == "modelo") c.modelo = i;
    else if (nome == "versao-placa") c.versao_placa = i;
    else if (nome == "versao-firmware") c.versao_firmware = i;
    else if (nome == "baterias") c.baterias = i;
    else if (nome == "tipo-bateria") c.tipo_bateria = i;
    else if (nome == "subtensao-120v") c.subtensao_120v = i;
    else if (nome == "sobretensao-120v") c.sobretensao_120v = i;
    else if (nome == "subtensao-220v") c.subtensao_220v = i;
    else if (nome == "sobretensao-220v") c.sobretensao_220v = i;
    else if (nome == "tensao-nominal-120v") c.tensao_nominal_120v = i;
    else if (nome == "tensao-nominal-220v") c.tensao_nominal_220v = i;
    else if (nome == "corrente-carregador") c.corrente_carregador = v;
    else if (nome == "tensao-entrada-nominal") c.tensao_entrada_nominal = i;
    else if (nome == "tensao-saida-nominal") c.tensao_saida_nominal = i;
    else if (nome == "mede-temperatura") c.mede_temperatura = v != 0;
    else if (nome == "mede-tensao-saida") c.mede_tensao_saida = v != 0;
    else if (nome == "mede-corrente-carregador") c.mede_corrente_carregador = v != 0;
    else throw std::invalid_argument("unknown configuration field: " + nome);
}

const std::vector<InfoGrandeza>& grandezas() { return GRANDEZAS; }

const InfoGrandeza* find_grandeza(const std::string& nome)
{
    for (const InfoGrandeza& g : GRANDEZAS)
        if (nome == g.nome)
            return &g;
    return nullptr;
}

// g must name an entry of GRANDEZAS, which is indexed directly.
const InfoGrandeza& info(Grandeza g) { return GRANDEZAS[static_cast<std::size_t>(g)]; }

// Generation 10 is tried first (one byte), then generation 20 (five bytes led by 'S'). Any other
// shape leaves tipo Desconhecido.
ComandoRecebido decodificar_comando(const Bytes& p)
{
    ComandoRecebido c;
    // Generation 10 sends a single byte without type letter.
    if (p.size() == 1) {
        c.geracao = 10;
        // Any other single byte returns with tipo Desconhecido and geracao 10. receber drops it on
        // its type before looking at the generation.
        if (p[0] == 0x01)
            c.tipo = TipoRecebido::Identificacao;
        else if (p[0] == 0x00)
            c.tipo = TipoRecebido::Comando1;
        return c;
    }
    // Generation 20: 'S' b1 b2 b3 b4; argument-less commands in b1, value
    // commands with b1 = 0, a selector in b2 and the value in b3.
    if (p.size() == 5 && p[0] == 'S') {
        c.geracao = 20;
        switch (p[1]) {
        case 0x03: c.tipo = TipoRecebido::Identificacao; break;
        case 0x01: c.tipo = TipoRecebido::Comando1; break;
        case 0x0C: c.tipo = TipoRecebido::AtivarInversor; break;
        case 0x04: c.tipo = TipoRecebido::DesativarInversor; break;
        case 0x00:
            // A zero selector leaves the command Desconhecido.
            if (p[2] != 0) {
                c.tipo = TipoRecebido::Valor;
                c.seletor = p[2];
                c.valor = p[3];
            }
            break;
        default: break;
        }
    }
    // An unrecognised payload reports generation 0 rather than the generation whose shape it had.
    if (c.tipo == TipoRecebido::Desconhecido)
        c.geracao = 0;
    return c;
}

UpsModel::UpsModel(Configuracao config) : config_(config)
{
    auto& v = valores_;
    v[static_cast<std::size_t>(Grandeza::TensaoEntrada)].automatico = true;
    v[static_cast<std::size_t>(Grandeza::TensaoSaida)].automatico = true;
    // Battery, load and temperature start at fixed defaults; the automatic readings follow the
    // configuration and flags.
    v[static_cast<std::size_t>(Grandeza::TensaoBateria)].fixo = 13.6;
    v[static_cast<std::size_t>(Grandeza::Carga)].fixo = 30;
    v[static_cast<std::size_t>(Grandeza::Temperatura)].fixo = 35;
    v[static_cast<std::size_t>(Grandeza::CorrenteCarregador)].automatico = true;
    v[static_cast<std::size_t>(Grandeza::TensaoEntradaMinima)].automatico = true;
    v[static_cast<std::size_t>(Grandeza::TensaoEntradaMaxima)].automatico = true;
}

void UpsModel::set_grandeza(Grandeza g, double valor)
{
    Valor& v = valores_[static_cast<std::size_t>(g)];
    // Resetting to Valor() first ends any drift or automatic mode, which is how setting a reading
    // again stops a drift.
    v = Valor();
    v.fixo = valor;
}

void UpsModel::set_grandeza_auto(Grandeza g)
{
    Valor& v = valores_[static_cast<std::size_t>(g)];
    v = Valor();
    v.automatico = true;
}

void UpsModel::derivar(Grandeza g, double de, double para, double segundos, Clock::time_point agora)
{
    Valor& v = valores_[static_cast<std::size_t>(g)];
    v = Valor();
    // fixo also holds the end value, although valor_base reads only the drift fields while
    // derivando is set.
    v.fixo = para;
    v.derivando = true;
    v.de = de;
    v.para = para;
    v.segundos = segundos;
    v.inicio = agora;
}

// A drift moves linearly from de to para over segundos, counted from inicio. It holds de before
// the start and para after the end. Example: 200 to 100 over 10 s, read 2.5 s in, gives 200 +
// (-100) * 2.5 / 10 = 175.
double UpsModel::valor_base(Grandeza g, Clock::time_point agora) const
{
    const Valor& v = valores_[static_cast<std::size_t>(g)];
    if (v.derivando) {
        const double t = std::chrono::duration<double>(agora - v.inicio).count();
        if (t <= 0)
            return v.de;
        // A zero or negative duration goes straight to para, which also keeps the division away
        // from zero.
        if (v.segundos <= 0 || t >= v.segundos)
            return v.para;
        return v.de + (v.para - v.de) * t / v.segundos;
    }
    if (!v.automatico)
        return v.fixo;
    switch (g) {
    case Grandeza::TensaoEntrada:
        // Any nominal input other than 220 is reported as 127 V.
        return config_.tensao_entrada_nominal == 220 ? 220.0 : 127.0;
    case Grandeza::TensaoSaida:
        // The output follows the configured output voltage of whichever range the nominal output
        // selects.
        return config_.tensao_saida_nominal == 220 ? config_.tensao_nominal_220v : config_.tensao_nominal_120v;
    case Grandeza::CorrenteCarregador:
        // The automatic charger current is the configured setting while the charger flag is on and
        // mains is present, otherwise 0.
        return carregador_ && !rede_falha_ ? config_.corrente_carregador : 0.0;
    default:
        return 0.0; // minimum and maximum: see leitura()
    }
}

// Applies the flags on top of valor_base. Mains failure forces the input to 0, overload raises the
// load to at least 110, and the automatic minimum and maximum scan the input history.
double UpsModel::leitura(Grandeza g, Clock::time_point agora) const
{
    switch (g) {
    case Grandeza::TensaoEntrada:
        return rede_falha_ ? 0.0 : valor_base(g, agora);
    case Grandeza::Carga: {
        const double carga = valor_base(g, agora);
        return sobrecarga_ ? std::max(carga, 110.0) : carga;
    }
    case Grandeza::TensaoEntradaMinima:
    case Grandeza::TensaoEntradaMaxima: {
        if (!valores_[static_cast<std::size_t>(g)].automatico)
            return valor_base(g, agora);
        const bool minima = g == Grandeza::TensaoEntradaMinima;
        // The scan starts from the present input, so an empty history still gives a reading, and
        // samples older than 10 s are skipped. Example: samples of 220, 180 and 230 V within the
        // window, with input 0 during a mains failure, give a minimum of 0 and a maximum of 230.
        double r = leitura(Grandeza::TensaoEntrada, agora);
        for (const auto& amostra : historico_entrada_) {
            if (amostra.first + JANELA_MIN_MAX < agora)
                continue;
            r = minima ? std::min(r, amostra.second) : std::max(r, amostra.second);
        }
        return r;
    }
    default:
        return valor_base(g, agora);
    }
}

Bytes UpsModel::pacote_dados(Clock::time_point agora)
{
    const double entrada = leitura(Grandeza::TensaoEntrada, agora);
    const double minima = leitura(Grandeza::TensaoEntradaMinima, agora);
    const double maxima = leitura(Grandeza::TensaoEntradaMaxima, agora);
    // The minimum and maximum above were read before the present input joined the history. Samples
    // are dropped only here, once they are more than 10 s older than agora.
    historico_entrada_.emplace_back(agora, entrada);
    while (!historico_entrada_.empty() && historico_entrada_.front().first + JANELA_MIN_MAX < agora)
        historico_entrada_.pop_front();

    const double bateria = leitura(Grandeza::TensaoBateria, agora);
    const double carga = leitura(Grandeza::Carga, agora);
    const double saida = leitura(Grandeza::TensaoSaida, agora);
    const bool modo_inversor = inversor_ || rede_falha_;
    const bool entrada_220 = config_.tensao_entrada_nominal == 220;
    const bool saida_220 = config_.tensao_saida_nominal == 220;
    // A single queda-abrupta is consumed by the first data packet built after it; the held mode
    // keeps being reported until it is turned off.
    const bool queda = queda_pendente_ || queda_mantida_;
    queda_pendente_ = false;

    Bytes p;
    p.push_back('D');
    if (config_.geracao == 10) {
        // Generation 10 has no mains-failure bit: inverter mode tells it.
        p.push_back(byte_of(entrada));
        // Battery voltage goes in tenths, so 13.6 V gives 136 and 25.5 V is the most that fits a
        // byte.
        p.push_back(byte_of(bateria * 10));
        p.push_back(byte_of(carga));
        p.push_back(byte_of(minima));
        p.push_back(byte_of(maxima));
        p.push_back(byte_of(saida));
        p.push_back(0);
        // The overload bit is set by the flag or by a load of 105 % or more.
        p.push_back(bit(modo_inversor, 0) | bit(bateria_baixa_, 1) | bit(sobrecarga_ || carga >= 105, 2) |
                    bit(queda, 3) | bit(entrada_220, 4) | bit(saida_220, 5));
        return p;
    }
    // Generation 20 widens the voltages to two bytes, low byte first, and adds temperature,
    // charger current and three zero bytes after the flags.
    put_word(p, entrada);
    p.push_back(byte_of(bateria * 10));
    p.push_back(byte_of(carga));
    put_word(p, minima);
    put_word(p, maxima);
    put_word(p, saida);
    p.push_back(byte_of(leitura(Grandeza::Temperatura, agora)));
    // The charger current goes in steps of 0.05 A: 1.2 A gives 24.
    p.push_back(byte_of(leitura(Grandeza::CorrenteCarregador, agora) / 0.05));
    // Overload is not a bit in generation 20: the server derives it from the
    // load, so `sobrecarga` raises the load instead (see leitura()).
    p.push_back(bit(modo_inversor, 0) | bit(bateria_baixa_, 1) | bit(rede_falha_, 2) | bit(queda, 3) |
                bit(entrada_220, 4) | bit(saida_220, 5) | bit(bypass_, 6) | bit(carregador_ && !rede_falha_, 7));
    p.push_back(0);
    p.push_back(0);
    p.push_back(0);
    return p;
}

Bytes UpsModel::pacote_resposta() const
{
    const Configuracao& c = config_;
    const bool entrada_220 = c.tensao_entrada_nominal == 220;
    const bool saida_220 = c.tensao_saida_nominal == 220;
    Bytes p;
    p.push_back('S');
    // The model code is followed by generation-specific fields that end with flags for the nominal
    // ranges and for the readings the device reports.
    p.push_back(byte_of(c.modelo));
    if (c.geracao == 10) {
        p.push_back(0);
        p.push_back(0);
        p.push_back(byte_of(c.baterias));
        p.push_back(bit(entrada_220, 0) | bit(saida_220, 1) | bit(c.mede_temperatura, 2) |
                    bit(c.mede_tensao_saida, 3));
        return p;
    }
    p.push_back(byte_of(c.versao_placa));
    p.push_back(byte_of(c.versao_firmware));
    p.push_back(0);
    p.push_back(byte_of(c.baterias));
    p.push_back(byte_of(c.subtensao_120v));
    p.push_back(byte_of(c.sobretensao_120v));
    p.push_back(byte_of(c.subtensao_220v));
    p.push_back(byte_of(c.sobretensao_220v));
    p.push_back(byte_of(c.tensao_nominal_120v));
    p.push_back(byte_of(c.tensao_nominal_220v));
    // Bit 2 is set only for battery type 2.
    p.push_back(bit(entrada_220, 0) | bit(saida_220, 1) | bit(c.tipo_bateria == 2, 2) | bit(c.mede_tensao_saida, 3) |
                bit(c.mede_temperatura, 4) | bit(c.mede_corrente_carregador, 5));
    // Responses count the charger current in steps of 0.03 A.
    p.push_back(byte_of(c.corrente_carregador / 0.03));
    return p;
}

// Unknown payloads are dropped. Identification is answered in either generation, unless strict
// mode demands the configured one. Commands of the other generation, and every command while
// ignorar_comandos_ is set, are dropped, and the rest go to aplicar. receber sets responder only
// for identification.
Reacao UpsModel::receber(const Bytes& payload)
{
    const ComandoRecebido c = decodificar_comando(payload);
    Reacao r;
    if (c.tipo == TipoRecebido::Desconhecido) {
        r.descricao = "unknown payload ignored: " + UPS::Protocol::hex_texto(payload);
        return r;
    }
    const std::string geracao = std::to_string(c.geracao);
    if (c.tipo == TipoRecebido::Identificacao) {
        if (estrito_ && c.geracao != config_.geracao) {
            r.descricao = "identification request of generation " + geracao + " ignored (strict)";
            return r;
        }
        r.responder = true;
        r.descricao = "identification request of generation " + geracao;
        return r;
    }
    if (c.geracao != config_.geracao) {
        r.descricao = "command of generation " + geracao + " ignored: " + UPS::Protocol::hex_texto(payload);
        return r;
    }
    if (ignorar_comandos_) {
        r.descricao = "command ignored on purpose: " + UPS::Protocol::hex_texto(payload);
        return r;
    }
    return aplicar(c);
}

Reacao UpsModel::aplicar(const ComandoRecebido& c)
{
    Reacao r;
    // obedecido starts true and is cleared only for types with no case here and for unknown
    // selectors. COMANDO_1 counts as obeyed without changing anything.
    r.obedecido = true;
    switch (c.tipo) {
    case TipoRecebido::Comando1:
        r.descricao = "COMANDO_1 received (no effect)";
        return r;
    case TipoRecebido::AtivarInversor:
        inversor_ = true;
        r.descricao = "ATIVAR_INVERSOR: inverter on";
        return r;
    case TipoRecebido::DesativarInversor:
        inversor_ = false;
        r.descricao = "DESATIVAR_INVERSOR: inverter off";
        return r;
    case TipoRecebido::Valor:
        break;
    default:
        r.obedecido = false;
        return r;
    }
    const int v = c.valor;
    // Each selector is a single bit. The command's byte v goes into one configuration field, and
    // the next response reports it.
    switch (c.seletor) {
    case 0x01:
        // Commands carry hundredths of an ampere.
        config_.corrente_carregador = v / 100.0;
        // Example: v = 150 sets 1.5 A, which the next response encodes as 1.5 / 0.03 = 50.
        r.descricao = "CORRENTE_CARREGADOR " + fmt(v / 100.0) + " A";
        return r;
    case 0x02: config_.subtensao_120v = v; r.descricao = "SUBTENSAO_120V " + fmt(v); return r;
    case 0x04: config_.sobretensao_120v = v; r.descricao = "SOBRETENSAO_120V " + fmt(v); return r;
    case 0x08: config_.subtensao_220v = v; r.descricao = "SUBTENSAO_220V " + fmt(v); return r;
    case 0x10: config_.sobretensao_220v = v; r.descricao = "SOBRETENSAO_220V " + fmt(v); return r;
    case 0x20: config_.tensao_nominal_120v = v; r.descricao = "TENSAO_SAIDA_120V " + fmt(v); return r;
    case 0x40: config_.tensao_nominal_220v = v; r.descricao = "TENSAO_SAIDA_220V " + fmt(v); return r;
    default:
        r.obedecido = false;
        r.descricao = "value command with unknown selector " + std::to_string(c.seletor) + " ignored";
        return r;
    }
}

} // namespace UPSSim
} // namespace QEL
