#pragma once
// The client of the web interface's tests: a request from a chosen loopback
// address, with whatever credentials and headers a case needs, written with
// curl's options (curl is the tool of an attack: `curl -d delete=1`). The
// request is made in this process: a curl process per request costs more CPU
// in dynamic linking than the server spends answering it.
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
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

namespace cliente_http {

inline std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string base64(const std::string& in) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);  // one line, as in a header
    encoder << in;
    encoder.close();
    return out.str();
}

// As curl's --data-urlencode: a space as '+', all but the unreserved
// characters as %XX.
inline std::string codificar(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ') {
            out += '+';
        } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The bytes of the request curl makes of `args` (its options) and `caminho`
// on this server. Only the options the tests use are known; any other one
// throws std::invalid_argument rather than being left out of the request.
//   -u user:password       Basic login
//   -H "Name: value"       a header (replaces curl's own of that name)
//   -d, --data DATA        form data, sent as given ("@file" not supported)
//   --data-raw DATA        the same, "@" included
//   --data-urlencode N=V   V percent-encoded ("=V" and "V" alone as curl)
// Several data options are joined with '&'; any of them makes the request a
// POST of application/x-www-form-urlencoded.
inline std::string pedido_de_opcoes(const std::string& caminho, const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::string>> proprios = {
        {"Host", "127.0.0.1:2001"}, {"User-Agent", "qeltest"}, {"Accept", "*/*"}};
    std::vector<std::string> extras;
    std::vector<std::string> nomes_extras;  // lower case
    std::optional<std::string> corpo;
    auto juntar = [&](const std::string& parte) { corpo = corpo ? *corpo + "&" + parte : parte; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opcao = args[i];
        if (i + 1 >= args.size()) throw std::invalid_argument("curl option without its value: " + opcao);
        const std::string& valor = args[++i];
        if (opcao == "-u") {
            if (valor.find(':') == std::string::npos)
                throw std::invalid_argument("-u without a password (curl would prompt): " + valor);
            proprios.insert(proprios.begin() + 1, {"Authorization", "Basic " + base64(valor)});
        } else if (opcao == "-H") {
            const auto dois_pontos = valor.find(':');
            if (dois_pontos == std::string::npos || dois_pontos == 0 ||
                valor.find_first_not_of(' ', dois_pontos + 1) == std::string::npos)
                throw std::invalid_argument("-H wants \"Name: value\" (curl's removal forms are not supported): " +
                                            valor);
            if (valor.find_first_of("\r\n") != std::string::npos)
                throw std::invalid_argument("-H with a line break: " + valor);
            extras.push_back(valor);
            nomes_extras.push_back(minusculas(valor.substr(0, dois_pontos)));
        } else if (opcao == "-d" || opcao == "--data") {
            if (!valor.empty() && valor[0] == '@')
                throw std::invalid_argument(opcao + " @file is not supported: " + valor);
            juntar(valor);
        } else if (opcao == "--data-raw") {
            juntar(valor);
        } else if (opcao == "--data-urlencode") {
            auto separador = valor.find('=');
            if (separador == std::string::npos && valor.find('@') != std::string::npos)
                throw std::invalid_argument("--data-urlencode name@file is not supported: " + valor);
            if (separador == std::string::npos) {
                juntar(codificar(valor));
            } else if (separador == 0) {
                juntar(codificar(valor.substr(1)));
            } else {
                juntar(valor.substr(0, separador) + "=" + codificar(valor.substr(separador + 1)));
            }
        } else {
            throw std::invalid_argument("curl option not supported by the tests' client: " + opcao);
        }
    }
    if (corpo) {
        proprios.push_back({"Content-Length", std::to_string(corpo->size())});
        proprios.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    }
    std::string pedido = (corpo ? "POST " : "GET ") + caminho + " HTTP/1.1\r\n";
    for (const auto& [nome, valor] : proprios) {
        bool substituido = false;
        for (const auto& n : nomes_extras) substituido = substituido || n == minusculas(nome);
        if (!substituido) pedido += nome + ": " + valor + "\r\n";
    }
    for (const auto& e : extras) pedido += e + "\r\n";
    pedido += "\r\n";
    if (corpo) pedido += *corpo;
    return pedido;
}

// How far the bytes of a response go: the header block parsed into `r` and,
// once the body is complete, true with the body in `r.corpo`. `fechado`:
// the server closed the connection (the end of a body without a length).
// Throws std::runtime_error on a malformed response.
inline bool resposta_completa(const std::string& bytes, bool fechado, RespostaCurl& r) {
    std::size_t inicio = 0;
    for (;;) {
        const auto fim_cabecalhos = bytes.find("\r\n\r\n", inicio);
        if (fim_cabecalhos == std::string::npos) {
            if (fechado) throw std::runtime_error("connection closed before the end of the headers");
            return false;
        }
        const std::string bloco = bytes.substr(inicio, fim_cabecalhos - inicio);
        const auto fim_status = bloco.find("\r\n");
        const std::string linha_status = bloco.substr(0, fim_status);
        static const std::regex status_re(R"(HTTP/1\.[01] (\d{3})( .*)?)");
        std::smatch m;
        if (!std::regex_match(linha_status, m, status_re))
            throw std::runtime_error("malformed status line: " + linha_status);
        r.status = std::stoi(m[1].str());
        r.cabecalhos.clear();
        std::size_t pos = fim_status == std::string::npos ? bloco.size() : fim_status + 2;
        while (pos < bloco.size()) {
            auto fim = bloco.find("\r\n", pos);
            if (fim == std::string::npos) fim = bloco.size();
            const std::string linha = bloco.substr(pos, fim - pos);
            pos = fim + 2;
            const auto dois_pontos = linha.find(':');
            if (dois_pontos == std::string::npos) throw std::runtime_error("malformed header line: " + linha);
            std::string valor = linha.substr(dois_pontos + 1);
            valor.erase(0, valor.find_first_not_of(" \t"));
            valor.erase(valor.find_last_not_of(" \t") + 1);
            r.cabecalhos[minusculas(linha.substr(0, dois_pontos))] = valor;
        }
        inicio = fim_cabecalhos + 4;
        // An interim answer (100 Continue) comes before the real one.
        if (r.status >= 100 && r.status < 200) continue;
        break;
    }
    r.corpo.clear();
    if (r.status == 204 || r.status == 304) return true;
    if (minusculas(r.cabecalho("transfer-encoding")).find("chunked") != std::string::npos) {
        std::size_t pos = inicio;
        for (;;) {
            const auto fim_tamanho = bytes.find("\r\n", pos);
            if (fim_tamanho == std::string::npos) break;
            std::size_t tamanho = 0;
            try {
                tamanho = std::stoul(bytes.substr(pos, fim_tamanho - pos), nullptr, 16);
            } catch (const std::exception&) {
                throw std::runtime_error("malformed chunk size: " + bytes.substr(pos, fim_tamanho - pos));
            }
            pos = fim_tamanho + 2;
            if (tamanho == 0) {
                // Then trailer lines, if any, and an empty line.
                if (bytes.compare(pos, 2, "\r\n") == 0) return true;
                if (bytes.find("\r\n\r\n", pos) != std::string::npos) return true;
                break;
            }
            if (bytes.size() < pos + tamanho + 2) break;
            r.corpo.append(bytes, pos, tamanho);
            pos += tamanho + 2;
        }
        if (fechado) throw std::runtime_error("connection closed inside a chunked body");
        return false;
    }
    const std::string comprimento = r.cabecalho("content-length");
    if (!comprimento.empty()) {
        std::size_t n = 0;
        try {
            n = std::stoul(comprimento);
        } catch (const std::exception&) {
            throw std::runtime_error("malformed Content-Length: " + comprimento);
        }
        if (bytes.size() - inicio < n) {
            if (fechado) throw std::runtime_error("connection closed before the end of a body of " + comprimento +
                                                  " bytes");
            return false;
        }
        r.corpo = bytes.substr(inicio, n);
        return true;
    }
    r.corpo = bytes.substr(inicio);
    return fechado;
}

// One exchange with 127.0.0.1:2001 from `origem_ip`, all of it within
// `prazo`. On failure, false with what failed in `erro`.
inline bool trocar(const std::string& origem_ip, const std::string& pedido, std::chrono::milliseconds prazo,
                   RespostaCurl& r, std::string& erro) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        erro = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{fd};

    sockaddr_in origem{};
    origem.sin_family = AF_INET;
    if (::inet_pton(AF_INET, origem_ip.c_str(), &origem.sin_addr) != 1) {
        erro = "not an IPv4 address: " + origem_ip;
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&origem), sizeof origem) != 0) {
        erro = "bind to " + origem_ip + ": " + std::strerror(errno);
        return false;
    }
    // Waits for the socket within what is left of `prazo`.
    auto esperar = [&](short eventos, const char* fase) {
        for (;;) {
            const auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            if (resta.count() <= 0) {
                erro = std::string("no answer within ") + std::to_string(prazo.count()) + " ms (" + fase + ")";
                return false;
            }
            pollfd p{fd, eventos, 0};
            const int n = ::poll(&p, 1, static_cast<int>(resta.count()));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) {
                erro = std::string("poll: ") + std::strerror(errno);
                return false;
            }
        }
    };

    sockaddr_in servidor{};
    servidor.sin_family = AF_INET;
    servidor.sin_port = htons(2001);
    servidor.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&servidor), sizeof servidor) != 0) {
        if (errno != EINPROGRESS) {
            erro = std::string("connect to 127.0.0.1:2001: ") + std::strerror(errno);
            return false;
        }
        if (!esperar(POLLOUT, "connect")) return false;
        int falha = 0;
        socklen_t tamanho = sizeof falha;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &falha, &tamanho);
        if (falha != 0) {
            erro = std::string("connect to 127.0.0.1:2001: ") + std::strerror(falha);
            return false;
        }
    }
    for (std::size_t enviado = 0; enviado < pedido.size();) {
        const ssize_t n = ::send(fd, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
        if (n > 0) {
            enviado += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!esperar(POLLOUT, "send")) return false;
        } else {
            erro = std::string("send: ") + std::strerror(errno);
            return false;
        }
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!esperar(POLLIN, "receive")) return false;
            continue;
        }
        if (n < 0) {
            erro = std::string("recv: ") + std::strerror(errno);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        try {
            if (resposta_completa(bytes, n == 0, r)) return true;
        } catch (const std::exception& e) {
            erro = e.what();
            return false;
        }
    }
}

} // namespace cliente_http

// One request to the server on port 2001, from `origem_ip` (a loopback
// address of this namespace); `args` are curl's options for it (see
// cliente_http::pedido_de_opcoes).
class Curl {
public:
    // `prazo`: the limit for the whole request, as curl's --max-time.
    RespostaCurl pedir(const std::string& caminho, const std::vector<std::string>& args,
                       const std::string& origem_ip = "127.0.0.1",
                       std::chrono::seconds prazo = std::chrono::seconds(20)) const {
        std::string pedido;
        try {
            pedido = cliente_http::pedido_de_opcoes(caminho, args);
        } catch (const std::invalid_argument& e) {
            ADD_FAILURE() << "request to " << caminho << ": " << e.what();
            return RespostaCurl{};
        }
        RespostaCurl r;
        std::string erro;
        if (!cliente_http::trocar(origem_ip, pedido, prazo, r, erro)) {
            ADD_FAILURE() << "request to " << kServidorWeb << caminho << " from " << origem_ip << " failed: " << erro;
            return RespostaCurl{};
        }
        return r;
    }
};

// Whether the server answers a GET of `caminho` without an error status
// (curl -sf): what the tests wait for after starting it.
inline bool servidor_web_responde(const std::string& caminho,
                                  std::chrono::seconds prazo = std::chrono::seconds(10)) {
    RespostaCurl r;
    std::string erro;
    return cliente_http::trocar("127.0.0.1", cliente_http::pedido_de_opcoes(caminho, {}), prazo, r, erro) &&
           r.status < 400;
}

// The token of the first form of a page that changes something, as that
// client got it.
inline std::string token_da_pagina(const RespostaCurl& pagina) {
    static const std::regex campo("name=\"token_alteracao\" value=\"([^\"]+)\"");
    std::smatch m;
    return std::regex_search(pagina.corpo, m, campo) ? m[1].str() : std::string("(sem token)");
}

} // namespace qeltest
