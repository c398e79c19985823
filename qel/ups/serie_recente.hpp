#ifndef QEL_UPS_SERIE_RECENTE_HPP
#define QEL_UPS_SERIE_RECENTE_HPP

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QEL {
namespace DB {
namespace Model {
class Evento;
}
} // namespace DB
namespace UPS {

// One second of the device's readings as the UPS sent them: the last reading
// taken in that second, not an average. A null measurement (a device that
// does not measure it) reads as 0, as on every page.
struct LeituraSegundo {
    boost::posix_time::ptime momento; // whole second, the clock of the stored rows
    double tensao_entrada = 0;
    double tensao_saida = 0;
    double carga = 0;
    double tensao_bateria = 0; // one battery's, as stored
    double temperatura = 0;
    double corrente_carregador = 0; // amperes
};

// The readings of the last couple of minutes of one device, one per second,
// in a fixed ring: the stored rows fold similar readings into one run, and
// the charts want them as they changed.
//
// Not locked: the device controller keeps it under its mutex, like the
// device itself.
class SerieRecente {
public:
    // Two minutes and a little more: the reading in force at the start of a
    // 120-second window may be one second older than it.
    static constexpr std::size_t capacidade = 128;

    // Takes a reading of that device taken at its created_at. A reading of
    // another device than the one held first empties the ring (the series
    // is one device's); a second reading in the same second replaces the
    // first; a reading older than the newest held means the clock went back,
    // and the ring starts again from it, so the series stays in time order.
    void registrar(int equipamento_id, const DB::Model::Evento& leitura);
    void registrar(int equipamento_id, const LeituraSegundo& leitura);

    // Forgets every reading (the device was dropped).
    void limpar();

    // The device's readings of [inicio, fim] (whole seconds, both inclusive),
    // oldest first, preceded by the latest one before `inicio` unless one
    // sits at `inicio` itself: that is the reading in force when the window
    // starts. Empty for another device, a bound that is not a date, or `fim`
    // before `inicio`.
    std::vector<LeituraSegundo> janela(int equipamento_id, const boost::posix_time::ptime& inicio,
                                       const boost::posix_time::ptime& fim) const;

    // The device the readings belong to; 0 when empty.
    int equipamento_id() const { return tamanho_ ? equipamento_id_ : 0; }
    std::size_t size() const { return tamanho_; }
    bool empty() const { return tamanho_ == 0; }
    // Changes with every reading taken and every emptying: a reader that
    // saw the same value saw the same series.
    std::uint64_t versao() const { return versao_; }

private:
    // The i-th reading held, oldest first.
    const LeituraSegundo& em(std::size_t i) const { return leituras_[(inicio_ + i) % capacidade]; }

    std::array<LeituraSegundo, capacidade> leituras_{};
    std::size_t inicio_ = 0;  // index of the oldest reading
    std::size_t tamanho_ = 0; // readings held
    int equipamento_id_ = 0;
    std::uint64_t versao_ = 0;
};

} // namespace UPS
} // namespace QEL

#endif
