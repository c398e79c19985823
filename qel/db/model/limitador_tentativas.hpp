#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace QEL { namespace DB { namespace Model {

// Slows the guessing of passwords for every front end that asks for a login
// (web pages, console), counting per client address.
//
// An address may get `falhas_ate_bloqueio` - 1 wrong logins in a row for
// free; the next one locks it out for `bloqueio`, and each wrong login after
// a lockout has passed locks it again for twice as long as the last time, up
// to `bloqueio_maximo`. While locked, its attempts are refused without the
// password being looked at, so even the right one waits. A right login
// clears the address's record, and a record left alone for `esquecimento`
// is dropped. Other addresses are never affected: the rightful user still
// logs in from their own computer while a guesser is locked out.
//
// Nothing sleeps: a refused attempt returns at once with the time left.
// Attempts of one address that are being checked at the same moment count
// against its allowance, so a burst of parallel requests gets no more
// guesses than a sequence would.
class LimitadorTentativas {
public:
    using Relogio = std::function<std::chrono::steady_clock::time_point()>;

    struct Regras {
        int falhas_ate_bloqueio = 5;
        std::chrono::seconds bloqueio{30};
        std::chrono::seconds bloqueio_maximo{300};
        std::chrono::seconds esquecimento{900};
        // Addresses remembered at most; beyond, the longest quiet goes.
        std::size_t enderecos_maximos = 4096;
    };

    enum class Desfecho {
        aceito,     // checked, right
        recusado,   // checked, wrong
        bloqueado,  // not checked: the address must wait `espera`
    };

    struct Resultado {
        Desfecho desfecho;
        std::chrono::seconds espera{0};  // whole seconds, at least 1 when locked
    };

    LimitadorTentativas();
    explicit LimitadorTentativas(Regras regras, Relogio relogio = &std::chrono::steady_clock::now);
    LimitadorTentativas(const LimitadorTentativas&) = delete;
    LimitadorTentativas& operator=(const LimitadorTentativas&) = delete;

    // Runs `conferir` (the password check, true when right) for one attempt
    // from `endereco`, unless the address is locked out. The check runs
    // without the limiter's lock held. An exception from `conferir` counts
    // as no attempt and propagates.
    Resultado tentar(const std::string& endereco, const std::function<bool()>& conferir);

    const Regras& regras() const { return regras_; }

private:
    struct Registro {
        int falhas = 0;    // wrong logins in a row
        int em_curso = 0;  // attempts being checked now
        std::chrono::steady_clock::time_point bloqueado_ate{};
        std::chrono::steady_clock::time_point ultima{};  // last attempt
    };
    using Tempo = std::chrono::steady_clock::time_point;

    std::chrono::steady_clock::duration duracao_do_bloqueio(int falhas) const;
    bool esquecido(const Registro& registro, Tempo agora) const;
    // Makes room for one more address.
    void abrir_espaco(Tempo agora);
    void concluir(const std::string& endereco, bool certo);

    const Regras regras_;
    const Relogio relogio_;
    std::mutex mutex_;
    std::map<std::string, Registro> registros_;
};

}}} // namespace QEL::DB::Model
