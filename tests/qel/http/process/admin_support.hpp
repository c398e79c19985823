#pragma once
// What the tests of the settings, command and update pages share: the real
// server (with or without the simulated UPS) and the curl-like client, with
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
#include "curl_support.hpp"
#include "support/process.hpp"

namespace qeltest {

const std::string kServidor = kServidorWeb;
const std::string kAdmin = "admin:tulpo";
const std::string kPropria = "Origin: " + kServidor;

// One request with curl's options `args` (a slow page such as "/update"
// gets a minute).
inline RespostaCurl curl(const std::string& caminho, const std::vector<std::string>& args = {}) {
    return Curl().pedir(caminho, args, "127.0.0.1", std::chrono::seconds(60));
}

// A form posted as an administrator from this server's page.
inline RespostaCurl postar(const std::string& caminho, const std::string& corpo) {
    return curl(caminho, {"-u", kAdmin, "-H", kPropria, "--data-raw", corpo});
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

    RespostaCurl get(const std::string& caminho) const { return curl(caminho); }
    RespostaCurl post(const std::string& caminho, const std::string& corpo) const {
        return postar(caminho, corpo);
    }
};

} // namespace qeltest
