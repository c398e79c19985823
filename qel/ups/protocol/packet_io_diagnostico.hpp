#ifndef QEL_UPS_PROTOCOL_PACKET_IO_DIAGNOSTICO_HPP
#define QEL_UPS_PROTOCOL_PACKET_IO_DIAGNOSTICO_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace QEL {
namespace UPS {
namespace Protocol {

// What the engine knows about its port, from the last attempt to open it or
// to get an answer on it. Engines report a change of cause, never a retry of
// the same one.
enum class SituacaoPorta {
    Inexistente,    // no such path
    NaoCaractere,   // the path is not a character device (a file, a directory)
    SemPermissao,   // open() refused with EACCES/EPERM
    ErroAbertura,   // open() failed otherwise (busy, I/O error...)
    NaoTerminal,    // opens, but is not a terminal that takes the line settings
    SemResposta,    // open and probed, but nothing answers
    Respondendo,    // a UPS answered the identification request
};

struct DiagnosticoPorta {
    SituacaoPorta situacao = SituacaoPorta::SemResposta;
    std::string dispositivo;
    // The system's error text, or for SemPermissao the group that owns the
    // device (the group to join).
    std::string detalhe;

    bool falha() const { return situacao != SituacaoPorta::Respondendo; }
    // The operator's text (UTF-8): what failed, where, and what to do.
    std::string texto() const;

    bool operator==(const DiagnosticoPorta& o) const
    {
        return situacao == o.situacao && dispositivo == o.dispositivo && detalhe == o.detalhe;
    }
    bool operator!=(const DiagnosticoPorta& o) const { return !(*this == o); }
};

// Why the port could not be used, from the path and the errno of a failed
// open(), or of the terminal settings (`ao_configurar`) after a good one.
DiagnosticoPorta diagnosticar_abertura(const std::string& dispositivo, int erro, bool ao_configurar);

// Frames dropped on the line, by reason.
enum class MotivoQuadro : std::size_t {
    Comprimento,      // length byte below 4, or a known type with a wrong length
    Checksum,         // sum of length and payload differs from the checksum byte
    ByteFinal,        // the byte after the checksum is not FE
    TipoDesconhecido, // a valid frame whose payload is neither data nor response
};
constexpr std::size_t MOTIVOS_QUADRO = 4;

// "comprimento", "checksum", "byte final", "tipo desconhecido".
const char* motivo_quadro_text(MotivoQuadro motivo);

// One snapshot of the counters.
struct QuadrosRejeitados {
    std::array<std::uint64_t, MOTIVOS_QUADRO> por_motivo{};

    std::uint64_t operator[](MotivoQuadro m) const { return por_motivo[static_cast<std::size_t>(m)]; }
    std::uint64_t total() const
    {
        std::uint64_t t = 0;
        for (auto n : por_motivo) t += n;
        return t;
    }
};

// The counters shared by the engines of one link, so they survive a restart
// of the link. Counted on the engines' threads, read from any thread.
class ContadoresQuadros {
public:
    void contar(MotivoQuadro motivo) { contadores_[static_cast<std::size_t>(motivo)].fetch_add(1); }
    QuadrosRejeitados snapshot() const
    {
        QuadrosRejeitados q;
        for (std::size_t i = 0; i < MOTIVOS_QUADRO; ++i) q.por_motivo[i] = contadores_[i].load();
        return q;
    }

private:
    std::array<std::atomic<std::uint64_t>, MOTIVOS_QUADRO> contadores_{};
};

// The frame trace on standard error, switched on by the environment variable
// QELUPS_TRACE (any value but empty or "0"); read once.
bool traco_ligado();
// One trace line: time, device, direction ("<=" received, "=>" sent), the
// bytes in hex and, for a dropped frame, why.
std::string linha_traco(const std::string& dispositivo, const char* direcao, const std::uint8_t* dados,
                        std::size_t n, const char* nota = nullptr);

} // namespace Protocol
} // namespace UPS
} // namespace QEL

#endif
