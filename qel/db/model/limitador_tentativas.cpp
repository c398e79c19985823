#include "qel/db/model/limitador_tentativas.hpp"

#include <algorithm>
#include <utility>

namespace QEL { namespace DB { namespace Model {

using std::chrono::steady_clock;

namespace {

// Settings typed by hand: at least one free attempt, a lockout of some
// length, a maximum no shorter than the first lockout.
LimitadorTentativas::Regras normalizar(LimitadorTentativas::Regras regras) {
    regras.falhas_ate_bloqueio = std::max(1, regras.falhas_ate_bloqueio);
    regras.bloqueio = std::max(regras.bloqueio, std::chrono::seconds(1));
    regras.bloqueio_maximo = std::max(regras.bloqueio_maximo, regras.bloqueio);
    regras.enderecos_maximos = std::max<std::size_t>(regras.enderecos_maximos, 1);
    return regras;
}

} // namespace

LimitadorTentativas::LimitadorTentativas() : LimitadorTentativas(Regras()) {}

LimitadorTentativas::LimitadorTentativas(Regras regras, Relogio relogio)
    : regras_(normalizar(std::move(regras))), relogio_(std::move(relogio)) {}

steady_clock::duration LimitadorTentativas::duracao_do_bloqueio(int falhas) const {
    // The first lockout comes with the falhas_ate_bloqueio-th failure; each
    // failure after it doubles the time.
    steady_clock::duration duracao = regras_.bloqueio;
    const steady_clock::duration maximo = regras_.bloqueio_maximo;
    for (int i = regras_.falhas_ate_bloqueio; i < falhas && duracao < maximo; ++i) duracao *= 2;
    return std::min(duracao, maximo);
}

bool LimitadorTentativas::esquecido(const Registro& registro, Tempo agora) const {
    return registro.em_curso == 0 && std::max(registro.ultima, registro.bloqueado_ate) + regras_.esquecimento <= agora;
}

void LimitadorTentativas::abrir_espaco(Tempo agora) {
    if (registros_.size() < regras_.enderecos_maximos) return;
    for (auto it = registros_.begin(); it != registros_.end();)
        it = esquecido(it->second, agora) ? registros_.erase(it) : std::next(it);
    if (registros_.size() < regras_.enderecos_maximos) return;
    // Still full of recent records: the one quiet for longest goes. Only a
    // client with thousands of addresses gets here, and it has as many
    // allowances anyway.
    auto mais_antigo = registros_.end();
    for (auto it = registros_.begin(); it != registros_.end(); ++it)
        if (it->second.em_curso == 0 &&
            (mais_antigo == registros_.end() || it->second.ultima < mais_antigo->second.ultima))
            mais_antigo = it;
    if (mais_antigo != registros_.end()) registros_.erase(mais_antigo);
}

LimitadorTentativas::Resultado LimitadorTentativas::tentar(const std::string& endereco,
                                                           const std::function<bool()>& conferir) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Tempo agora = relogio_();
        auto it = registros_.find(endereco);
        if (it != registros_.end() && esquecido(it->second, agora)) {
            registros_.erase(it);
            it = registros_.end();
        }
        if (it == registros_.end()) {
            abrir_espaco(agora);
            it = registros_.emplace(endereco, Registro()).first;
        }
        Registro& registro = it->second;
        if (registro.bloqueado_ate > agora) {
            // Rounded up: a client told "0" would come back at once.
            const auto resta = registro.bloqueado_ate - agora;
            auto segundos = std::chrono::duration_cast<std::chrono::seconds>(resta);
            if (segundos < resta) ++segundos;
            return {Desfecho::bloqueado, segundos};
        }
        const int permitidas =
            registro.falhas < regras_.falhas_ate_bloqueio ? regras_.falhas_ate_bloqueio - registro.falhas : 1;
        if (registro.em_curso >= permitidas) return {Desfecho::bloqueado, std::chrono::seconds(1)};
        ++registro.em_curso;
        registro.ultima = agora;
    }

    bool certo;
    try {
        certo = conferir();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = registros_.find(endereco);
        if (it != registros_.end()) --it->second.em_curso;
        throw;
    }
    concluir(endereco, certo);
    return {certo ? Desfecho::aceito : Desfecho::recusado, std::chrono::seconds(0)};
}

void LimitadorTentativas::concluir(const std::string& endereco, bool certo) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The record cannot have gone: one with an attempt in progress is never
    // forgotten nor evicted.
    Registro& registro = registros_[endereco];
    --registro.em_curso;
    if (certo) {
        if (registro.em_curso == 0)
            registros_.erase(endereco);
        else
            registro = Registro{0, registro.em_curso, {}, registro.ultima};
        return;
    }
    const Tempo agora = relogio_();
    registro.ultima = agora;
    if (++registro.falhas >= regras_.falhas_ate_bloqueio)
        registro.bloqueado_ate = agora + duracao_do_bloqueio(registro.falhas);
}

}}} // namespace QEL::DB::Model
