/*
 * Turns the outcome of opening a serial device into a diagnosis and an operator message, names the
 * frame-drop reasons, and formats the frame trace. diagnosticar_abertura combines a stat() of the
 * path with the errno into one SituacaoPorta, plus a detail that texto() later places in the
 * Portuguese advice: the system's error text, or the group that owns the device. traco_ligado
 * decides once whether tracing is on, and linha_traco builds each timestamped line with the bytes
 * in hex.
 */
#include "qel/ups/protocol/packet_io_diagnostico.hpp"

#include "qel/ups/protocol/bytes.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <sys/stat.h>

namespace QEL {
namespace UPS {
namespace Protocol {

namespace {

// The returned char* becomes a std::string before buffer goes out of scope, so the text outlives
// the local array whether or not it was written there.
std::string erro_texto(int erro)
{
    char buffer[256];
    // GNU strerror_r returns the text (maybe not in buffer).
    return ::strerror_r(erro, buffer, sizeof buffer);
}

// Gives the group named in the SemPermissao advice. That is the group name when getgrgid_r finds
// the gid, or the gid as digits (for example "20") when it fails or the name does not fit in
// buffer. When the path cannot be stat'ed it falls back to "dialout".
std::string grupo_de(const std::string& dispositivo)
{
    struct stat st {};
    if (::stat(dispositivo.c_str(), &st) != 0)
        return "dialout";
    struct group g {};
    struct group* achado = nullptr;
    char buffer[1024];
    if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &achado) == 0 && achado)
        return achado->gr_name;
    return std::to_string(st.st_gid);
}

} // namespace

// The tests run in order and the first that fits wins. An existing regular file refused with
// EACCES becomes NaoCaractere, not SemPermissao, because the path type is tested before the errno.
// With ao_configurar set, an existing character device always gives NaoTerminal with the error
// text.
DiagnosticoPorta diagnosticar_abertura(const std::string& dispositivo, int erro, bool ao_configurar)
{
    DiagnosticoPorta d;
    d.dispositivo = dispositivo;
    struct stat st {};
    const bool existe = ::stat(dispositivo.c_str(), &st) == 0;
    // A missing path is Inexistente only when open's errno also says so. A missing path with any
    // other errno falls through to ErroAbertura.
    if (!ao_configurar && !existe && (erro == ENOENT || erro == ENOTDIR)) {
        d.situacao = SituacaoPorta::Inexistente;
    } else if (existe && !S_ISCHR(st.st_mode)) {
        d.situacao = SituacaoPorta::NaoCaractere;
    } else if (!ao_configurar && (erro == EACCES || erro == EPERM)) {
        d.situacao = SituacaoPorta::SemPermissao;
        d.detalhe = grupo_de(dispositivo);
    } else if (ao_configurar) {
        d.situacao = SituacaoPorta::NaoTerminal;
        d.detalhe = erro_texto(erro);
    } else {
        d.situacao = SituacaoPorta::ErroAbertura;
        d.detalhe = erro_texto(erro);
    }
    return d;
}

std::string DiagnosticoPorta::texto() const
{
    // detalhe is used only by SemPermissao (as a group) and by ErroAbertura and NaoTerminal (as
    // error text).
    const std::string porta = "Porta serial do nobreak " + dispositivo;
    switch (situacao) {
    case SituacaoPorta::Inexistente:
        return porta + " não existe: confira o cabo ou o adaptador USB e a opção \"porta\" da seção [com] "
                       "da configuração (ou use AUTO).";
    case SituacaoPorta::NaoCaractere:
        return porta + " não é um dispositivo de caracteres (porta serial): corrija a opção \"porta\" da "
                       "seção [com] da configuração (por exemplo /dev/ttyS0 ou /dev/ttyUSB0).";
    case SituacaoPorta::SemPermissao:
        return porta + " sem permissão de acesso: inclua o usuário do servidor no grupo " + detalhe +
               " (usermod -a -G " + detalhe + " <usuário>) e reinicie o servidor.";
    case SituacaoPorta::ErroAbertura:
        return porta + " não pôde ser aberta (" + detalhe +
               "): confira se outro programa a usa; nova tentativa a cada 5 segundos.";
    case SituacaoPorta::NaoTerminal:
        return porta + " abre, mas não é uma porta serial (" + detalhe +
               "): corrija a opção \"porta\" da seção [com] da configuração.";
    case SituacaoPorta::SemResposta:
        return porta + " aberta, mas nenhum nobreak responde às consultas: confira se o nobreak está "
                       "ligado, o cabo conectado e se esta é a porta dele.";
    case SituacaoPorta::Respondendo:
        return "Nobreak respondendo na porta serial " + dispositivo + ".";
    }
    // Reached only for a value outside the enumeration; the message is then just the device
    // prefix.
    return porta;
}

const char* motivo_quadro_text(MotivoQuadro motivo)
{
    switch (motivo) {
    case MotivoQuadro::Comprimento:
        return "comprimento";
    case MotivoQuadro::Checksum:
        return "checksum";
    case MotivoQuadro::ByteFinal:
        return "byte final";
    case MotivoQuadro::TipoDesconhecido:
        return "tipo desconhecido";
    }
    // Same fallback for a value outside the enumeration.
    return "?";
}

bool traco_ligado()
{
    // A function-local static runs the lambda on the first call only, with thread-safe
    // initialization, so later changes to the environment are never seen.
    static const bool ligado = [] {
        const char* v = std::getenv("QELUPS_TRACE");
        // Only the exact text "0" means off: "00" or "false" turn the trace on.
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return ligado;
}

std::string linha_traco(const std::string& dispositivo, const char* direcao, const std::uint8_t* dados,
                        std::size_t n, const char* nota)
{
    using namespace std::chrono;
    const auto agora = system_clock::now();
    const std::time_t t = system_clock::to_time_t(agora);
    // Whole seconds come from to_time_t and the fraction from the epoch count modulo 1000. For
    // example, 12:03:07.045 gives hora "12:03:07" and milis ".045".
    const auto ms = duration_cast<milliseconds>(agora.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char hora[32];
    std::strftime(hora, sizeof hora, "%H:%M:%S", &tm);
    char milis[8];
    std::snprintf(milis, sizeof milis, ".%03d", static_cast<int>(ms));
    std::string linha = std::string(hora) + milis + " " + dispositivo + " " + direcao;
    // With n == 0 the line ends after the direction and dados is not read.
    if (n) {
        linha += ' ';
        linha += hex_texto(dados, n);
    }
    if (nota) {
        linha += "  (";
        linha += nota;
        linha += ")";
    }
    return linha;
}

} // namespace Protocol
} // namespace UPS
} // namespace QEL
