#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "torvi/telnet/canal.hpp"

namespace telnettest {

// A connection played from a script: each read gets the next chunk of
// input; after the last one the client leaves, or (with `silencio`) every
// read that has a limit times out at once. Everything written is kept.
class CanalRoteiro : public Torvi::Telnet::Canal {
public:
    explicit CanalRoteiro(std::deque<std::string> entradas = {}, bool silencio = false)
        : entradas_(std::move(entradas)), silencio_(silencio) {}

    void mais(const std::string& entrada) { entradas_.push_back(entrada); }

    Leitura ler(std::string& destino, Limite limite) override {
        limites.push_back(limite);
        if (!entradas_.empty()) {
            destino += entradas_.front();
            entradas_.pop_front();
            return Leitura::dados;
        }
        if (!silencio_) return Leitura::fim;
        if (!limite) {
            ADD_FAILURE() << "a wait for input without any limit";
            return Leitura::fim;
        }
        return Leitura::prazo;
    }

    bool escrever(const std::string& bytes, Limite) override {
        saida += bytes;
        return true;
    }

    bool pausar(std::chrono::milliseconds duracao) override {
        pausas.push_back(duracao);
        return !parando;
    }

    std::string endereco_remoto() const override { return "192.0.2.7"; }

    // What was written since the last call.
    std::string novo() {
        std::string parte = saida.substr(lido_);
        lido_ = saida.size();
        return parte;
    }

    std::string saida;
    std::vector<Limite> limites;
    std::vector<std::chrono::milliseconds> pausas;
    bool parando = false;

private:
    std::deque<std::string> entradas_;
    bool silencio_;
    std::size_t lido_ = 0;
};

} // namespace telnettest
