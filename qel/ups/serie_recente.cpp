#include "qel/ups/serie_recente.hpp"

#include "qel/db/model/evento.hpp"

namespace QEL {
namespace UPS {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

// The whole second a time falls in.
ptime segundo(const ptime& momento)
{
    return ptime(momento.date(), seconds(momento.time_of_day().total_seconds()));
}

} // namespace

void SerieRecente::registrar(int equipamento_id, const DB::Model::Evento& leitura)
{
    LeituraSegundo l;
    l.momento = leitura.created_at.value();
    l.tensao_entrada = leitura.tensao_entrada.value();
    l.tensao_saida = leitura.tensao_saida.value();
    l.carga = leitura.carga.value();
    l.tensao_bateria = leitura.tensao_bateria.value();
    l.temperatura = leitura.temperatura.value();
    l.corrente_carregador = leitura.corrente_carregador.value();
    registrar(equipamento_id, l);
}

void SerieRecente::registrar(int equipamento_id, const LeituraSegundo& leitura)
{
    // A reading that cannot be placed in time has no second to stand for.
    if (leitura.momento.is_special())
        return;
    LeituraSegundo nova = leitura;
    nova.momento = segundo(leitura.momento);

    if (tamanho_ > 0 && (equipamento_id != equipamento_id_ || nova.momento < em(tamanho_ - 1).momento))
        limpar();
    equipamento_id_ = equipamento_id;
    ++versao_;
    if (tamanho_ > 0 && em(tamanho_ - 1).momento == nova.momento) {
        leituras_[(inicio_ + tamanho_ - 1) % capacidade] = nova;
        return;
    }
    if (tamanho_ < capacidade) {
        leituras_[(inicio_ + tamanho_) % capacidade] = nova;
        ++tamanho_;
    } else {
        // Full: the newest takes the oldest's place.
        leituras_[inicio_] = nova;
        inicio_ = (inicio_ + 1) % capacidade;
    }
}

void SerieRecente::limpar()
{
    inicio_ = 0;
    tamanho_ = 0;
    ++versao_;
}

std::vector<LeituraSegundo> SerieRecente::janela(int equipamento_id, const ptime& inicio, const ptime& fim) const
{
    std::vector<LeituraSegundo> out;
    if (tamanho_ == 0 || equipamento_id != equipamento_id_ || inicio.is_special() || fim.is_special())
        return out;
    const ptime de = segundo(inicio);
    const ptime ate = segundo(fim);
    if (ate < de)
        return out;
    // The first reading at or after the start; unless it is at the start
    // itself, the one before it, if any, is in force when the window opens.
    std::size_t primeiro = 0;
    while (primeiro < tamanho_ && em(primeiro).momento < de)
        ++primeiro;
    if (primeiro > 0 && (primeiro == tamanho_ || em(primeiro).momento > de))
        --primeiro;
    for (std::size_t i = primeiro; i < tamanho_ && em(i).momento <= ate; ++i)
        out.push_back(em(i));
    return out;
}

} // namespace UPS
} // namespace QEL
