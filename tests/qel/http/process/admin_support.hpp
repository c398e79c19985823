#pragma once
// What the tests of the settings, command and update pages share: the real
// server (with or without the simulated UPS) and curl as the client, with
// the login and the Origin of a page of this server when a change is meant
// to go through.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chart_support.hpp"
#include "support/process.hpp"

namespace qeltest {

const std::string kServidor = "http://127.0.0.1:2001";
const std::string kAdmin = "admin:tulpo";
const std::string kPropria = "Origin: " + kServidor;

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

// One request of curl; `args` go before the URL.
inline RespostaCurl curl(const std::string& dir, const std::string& caminho, std::vector<std::string> args = {}) {
    const std::string corpo = dir + "/curl.corpo", cabecalhos = dir + "/curl.cabecalhos";
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "60", "-o", corpo, "-D", cabecalhos,
                                     "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(kServidor + caminho);
    Process processo(argv);
    const auto fim = processo.wait(std::chrono::seconds(90));
    RespostaCurl r;
    if (!fim || *fim != 0) {
        ADD_FAILURE() << "curl failed: " << processo.err();
        return r;
    }
    r.status = std::stoi(processo.out());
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

// A form posted as an administrator from this server's page.
inline RespostaCurl postar(const std::string& dir, const std::string& caminho, const std::string& corpo) {
    return curl(dir, caminho, {"-u", kAdmin, "-H", kPropria, "--data-raw", corpo});
}

// The text of the element with this id (what a macro put there).
inline std::string elemento(const std::string& pagina, const std::string& id) {
    const std::regex re("id=\"" + id + "\"[^>]*>([^<]*)<");
    std::smatch m;
    return std::regex_search(pagina, m, re) ? m[1].str() : std::string("(sem elemento " + id + ")");
}

// A server for the page tests: the web directory in its working directory,
// the settings file readable.
class AdminRig : public WebRig {
public:
    std::string config_file() const { return read_file(data() + "/qelupsserver.cfg"); }

    // "name = value" under "[secao]" of the saved settings, or "(ausente)".
    std::string setting(const std::string& secao, const std::string& nome) const {
        std::istringstream in(config_file());
        std::string linha, atual;
        while (std::getline(in, linha)) {
            if (!linha.empty() && linha[0] == '[') {
                atual = linha.substr(1, linha.find(']') - 1);
                continue;
            }
            const std::string prefixo = nome + " = ";
            if (atual == secao && linha.compare(0, prefixo.size(), prefixo) == 0) return linha.substr(prefixo.size());
        }
        return "(ausente)";
    }

    // The server without a UPS.
    void start_without_device(const std::string& config = "", const std::map<std::string, std::string>& env = {}) {
        start_server(config, env);
        ASSERT_TRUE(wait_http()) << server_err();
    }

    RespostaCurl get(const std::string& caminho) const { return curl(dir(), caminho); }
    RespostaCurl post(const std::string& caminho, const std::string& corpo) const {
        return postar(dir(), caminho, corpo);
    }
};

} // namespace qeltest
