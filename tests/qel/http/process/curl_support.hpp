#pragma once
// curl as the client of the web interface's tests: a request from a chosen
// loopback address, with whatever credentials and headers a case needs
// (curl is also the tool of an attack: `curl -d delete=1`).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace qeltest {

const std::string kServidorWeb = "http://127.0.0.1:2001";

struct RespostaCurl {
    int status = 0;
    std::map<std::string, std::string> cabecalhos;  // names in lower case
    std::string corpo;

    std::string cabecalho(const std::string& nome) const {
        auto it = cabecalhos.find(nome);
        return it == cabecalhos.end() ? std::string() : it->second;
    }
    bool tem(const std::string& texto) const { return corpo.find(texto) != std::string::npos; }
};

// One request of curl to the server on port 2001, from `origem_ip` (a
// loopback address of this namespace); `args` go before the URL. Files go
// into `dir`.
class Curl {
public:
    explicit Curl(std::string dir) : dir_(std::move(dir)) {}

    // `prazo`: curl's own limit for the whole request.
    RespostaCurl pedir(const std::string& caminho, std::vector<std::string> args,
                       const std::string& origem_ip = "127.0.0.1",
                       std::chrono::seconds prazo = std::chrono::seconds(20)) const {
        const std::string corpo = dir_ + "/curl.corpo", cabecalhos = dir_ + "/curl.cabecalhos";
        std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", std::to_string(prazo.count()),
                                         "--interface", origem_ip, "-o", corpo, "-D", cabecalhos, "-w", "%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(kServidorWeb + caminho);
        Process curl(argv);
        const auto fim = curl.wait(prazo + std::chrono::seconds(10));
        RespostaCurl r;
        if (!fim || *fim != 0) {
            ADD_FAILURE() << "curl failed: " << curl.err();
            return r;
        }
        r.status = std::stoi(curl.out());
        r.corpo = read_file(corpo);
        std::istringstream in(read_file(cabecalhos));
        std::string linha;
        while (std::getline(in, linha)) {
            const auto dois_pontos = linha.find(':');
            if (dois_pontos == std::string::npos) continue;
            std::string nome = linha.substr(0, dois_pontos);
            for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string valor = linha.substr(dois_pontos + 1);
            valor.erase(0, valor.find_first_not_of(' '));
            valor.erase(valor.find_last_not_of("\r") + 1);
            r.cabecalhos[nome] = valor;
        }
        return r;
    }

private:
    std::string dir_;
};

// The token of the first form of a page that changes something, as that
// client got it.
inline std::string token_da_pagina(const RespostaCurl& pagina) {
    static const std::regex campo("name=\"token_alteracao\" value=\"([^\"]+)\"");
    std::smatch m;
    return std::regex_search(pagina.corpo, m, campo) ? m[1].str() : std::string("(sem token)");
}

} // namespace qeltest
