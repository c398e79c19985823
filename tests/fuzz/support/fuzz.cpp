#include "fuzz/support/fuzz.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fuzz {

namespace {

// The input being run, for the crash path: a sanitizer report or a signal
// ends the process without unwinding, so the loop cannot print it itself.
const Bytes* entrada_atual = nullptr;
char arquivo_falha[512] = "";

void escrever_tudo(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Only write(2) here: it runs from a signal handler or a sanitizer's death
// callback.
void relatar_entrada_atual() {
    if (!entrada_atual) return;
    const Bytes& e = *entrada_atual;
    static const char digitos[] = "0123456789abcdef";
    const char titulo[] = "\nEntrada que falhou (hex): ";
    escrever_tudo(2, titulo, sizeof titulo - 1);
    for (std::uint8_t c : e) {
        const char par[2] = {digitos[c >> 4], digitos[c & 15]};
        escrever_tudo(2, par, 2);
    }
    escrever_tudo(2, "\n", 1);
    if (arquivo_falha[0]) {
        const int fd = ::open(arquivo_falha, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            escrever_tudo(fd, reinterpret_cast<const char*>(e.data()), e.size());
            ::close(fd);
            const char nota[] = "Gravada em ";
            escrever_tudo(2, nota, sizeof nota - 1);
            escrever_tudo(2, arquivo_falha, std::strlen(arquivo_falha));
            escrever_tudo(2, "\n", 1);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
void ao_sinal(int sinal) {
    relatar_entrada_atual();
    std::signal(sinal, SIG_DFL);
    std::raise(sinal);
}
#endif

void preparar_relato(const std::string& nome) {
    std::snprintf(arquivo_falha, sizeof arquivo_falha, "%s-falha.bin", nome.c_str());
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(relatar_entrada_atual);
#else
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, ao_sinal);
#endif
}

// Boundary values a length or count field is likely to be checked against.
const std::uint8_t interessantes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0f, 0x10, 0x1f, 0x20, 0x3f, 0x40,
                                      0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0xfe, 0xff};
const std::uint32_t interessantes32[] = {0x0000u, 0x00ffu, 0x0100u, 0x7fffu, 0x8000u, 0xffffu,
                                         0x10000u, 0x7fffffffu, 0x80000000u, 0xffffffffu};

// The return value of a parser run: lets the loop tell a broken invariant
// from anything else that escaped.
enum class Resultado { ok, falha };

Resultado rodar(const Alvo& alvo, const Bytes& entrada, std::string& motivo) {
    entrada_atual = &entrada;
    try {
        alvo.executar(entrada);
        entrada_atual = nullptr;
        return Resultado::ok;
    } catch (const Falha& e) {
        motivo = std::string("invariante quebrada: ") + e.what();
    } catch (const std::exception& e) {
        motivo = std::string("excecao nao documentada escapou: ") + e.what();
    } catch (...) {
        motivo = "excecao desconhecida escapou";
    }
    return Resultado::falha;
}

// The input itself is the one rodar() left as the current one.
void relatar(const Alvo& alvo, const std::string& motivo, const std::string& onde) {
    std::cerr << "FALHA em " << alvo.nome << " (" << onde << "): " << motivo << "\n";
    relatar_entrada_atual();
    std::cerr << "Repita com: " << alvo.nome << " --repetir " << arquivo_falha << std::endl;
}

Bytes ler_arquivo(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) throw std::runtime_error("nao foi possivel abrir " + caminho);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void uso(const char* programa) {
    std::cerr << "Uso: " << programa << " [--iteracoes N] [--semente S] [--repetir ARQUIVO] [--repetir-hex HEX]\n";
}

} // namespace

Bytes Gerador::bytes(std::size_t n) {
    Bytes out(n);
    for (auto& c : out) c = byte();
    return out;
}

Bytes mutar(Gerador& g, Bytes e, const std::vector<Bytes>& outros, const std::vector<Bytes>& dicionario,
            std::size_t tamanho_maximo) {
    // Mostly one or two mutations, sometimes a pile of them.
    std::size_t n = 1;
    while (n < 8 && g.chance(2)) ++n;
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t pos = g.abaixo(e.size());
        switch (g.abaixo(12)) {
        case 0:  // one bit
            if (!e.empty()) e[pos] ^= static_cast<std::uint8_t>(1u << g.abaixo(8));
            break;
        case 1:  // any byte
            if (!e.empty()) e[pos] = g.byte();
            break;
        case 2:  // a boundary byte
            if (!e.empty()) e[pos] = interessantes[g.abaixo(sizeof interessantes)];
            break;
        case 3: {  // a length field nudged: +-1..4
            if (e.empty()) break;
            const int delta = static_cast<int>(g.abaixo(4)) + 1;
            e[pos] = static_cast<std::uint8_t>(g.chance(2) ? e[pos] + delta : e[pos] - delta);
            break;
        }
        case 4: {  // a 16- or 32-bit boundary value, either byte order
            const std::size_t largura = g.chance(2) ? 2 : 4;
            if (e.size() < largura) break;
            const std::size_t at = g.abaixo(e.size() - largura + 1);
            const std::uint32_t v = interessantes32[g.abaixo(std::size(interessantes32))];
            const bool grande = g.chance(2);
            for (std::size_t i = 0; i < largura; ++i)
                e[at + i] = static_cast<std::uint8_t>(v >> (8 * (grande ? largura - 1 - i : i)));
            break;
        }
        case 5: {  // random bytes inserted
            const Bytes novos = g.bytes(1 + g.abaixo(8));
            e.insert(e.begin() + static_cast<std::ptrdiff_t>(g.abaixo(e.size() + 1)), novos.begin(), novos.end());
            break;
        }
        case 6: {  // a range deleted
            if (e.empty()) break;
            const std::size_t len = 1 + g.abaixo(std::min<std::size_t>(e.size() - pos, 16));
            e.erase(e.begin() + static_cast<std::ptrdiff_t>(pos), e.begin() + static_cast<std::ptrdiff_t>(pos + len));
            break;
        }
        case 7: {  // a range repeated elsewhere
            if (e.empty()) break;
            const std::size_t len = 1 + g.abaixo(std::min<std::size_t>(e.size() - pos, 32));
            const Bytes copia(e.begin() + static_cast<std::ptrdiff_t>(pos),
                              e.begin() + static_cast<std::ptrdiff_t>(pos + len));
            e.insert(e.begin() + static_cast<std::ptrdiff_t>(g.abaixo(e.size() + 1)), copia.begin(), copia.end());
            break;
        }
        case 8: {  // spliced with another input: our head, its tail
            if (outros.empty()) break;
            const Bytes& o = g.um(outros);
            const std::size_t corte = g.abaixo(e.size() + 1);
            const std::size_t desde = g.abaixo(o.size() + 1);
            e.resize(corte);
            e.insert(e.end(), o.begin() + static_cast<std::ptrdiff_t>(desde), o.end());
            break;
        }
        case 9:  // truncated
            e.resize(g.abaixo(e.size() + 1));
            break;
        case 10: {  // a dictionary word inserted
            if (dicionario.empty()) break;
            const Bytes& w = g.um(dicionario);
            e.insert(e.begin() + static_cast<std::ptrdiff_t>(g.abaixo(e.size() + 1)), w.begin(), w.end());
            break;
        }
        case 11: {  // a dictionary word written over
            if (dicionario.empty()) break;
            const Bytes& w = g.um(dicionario);
            const std::size_t at = g.abaixo(e.size() + 1);
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (at + i < e.size())
                    e[at + i] = w[i];
                else
                    e.push_back(w[i]);
            }
            break;
        }
        }
    }
    if (e.size() > tamanho_maximo) e.resize(tamanho_maximo);
    return e;
}

int principal(int argc, char** argv, const Alvo& alvo) {
    std::size_t iteracoes = alvo.iteracoes;
    std::uint64_t semente = 20261214;
    std::string repetir;
    std::string repetir_hex;
    bool tem_hex = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            uso(argv[0]);
            return 2;
        }
        const std::string v = argv[++i];
        try {
            if (a == "--iteracoes")
                iteracoes = std::stoull(v);
            else if (a == "--semente")
                semente = std::stoull(v);
            else if (a == "--repetir")
                repetir = v;
            else if (a == "--repetir-hex") {
                repetir_hex = v;
                tem_hex = true;
            } else {
                uso(argv[0]);
                return 2;
            }
        } catch (const std::logic_error&) {
            std::cerr << "Valor invalido para " << a << ": " << v << "\n";
            return 2;
        }
    }
    preparar_relato(alvo.nome);

    if (!repetir.empty() || tem_hex) {
        Bytes entrada;
        try {
            entrada = tem_hex ? de_hex(repetir_hex) : ler_arquivo(repetir);
        } catch (const std::exception& e) {
            std::cerr << "Entrada a repetir ilegivel: " << e.what() << "\n";
            return 2;
        }
        std::string motivo;
        if (rodar(alvo, entrada, motivo) == Resultado::falha) {
            relatar(alvo, motivo, "repeticao");
            return 1;
        }
        std::cout << alvo.nome << ": entrada de " << entrada.size() << " bytes passou\n";
        return 0;
    }

    const auto inicio = std::chrono::steady_clock::now();
    std::string motivo;
    // The corpus first, as it is: a seed that fails alone is the clearest
    // report.
    for (const Bytes& s : alvo.corpus)
        if (rodar(alvo, s, motivo) == Resultado::falha) {
            relatar(alvo, motivo, "corpus");
            return 1;
        }
    Gerador g(semente);
    // Recent mutants, mutated again now and then, reach deeper than one
    // round of mutations from the corpus.
    std::vector<Bytes> recentes;
    for (std::size_t i = 0; i < iteracoes; ++i) {
        Bytes entrada;
        if (alvo.gerar && g.chance(4)) {
            try {
                entrada = alvo.gerar(g);
            } catch (const std::exception& e) {
                // The generator checks decode(encode(x)) == x on what it builds.
                std::cerr << "FALHA em " << alvo.nome << " (gerador, iteracao " << i << ", semente " << semente
                          << "): " << e.what() << std::endl;
                return 1;
            }
            if (g.chance(2)) entrada = mutar(g, std::move(entrada), alvo.corpus, alvo.dicionario, alvo.tamanho_maximo);
        } else {
            const Bytes& base = (!recentes.empty() && g.chance(3)) ? g.um(recentes)
                                : alvo.corpus.empty()               ? Bytes()
                                                                    : g.um(alvo.corpus);
            entrada = mutar(g, base, alvo.corpus, alvo.dicionario, alvo.tamanho_maximo);
        }
        if (rodar(alvo, entrada, motivo) == Resultado::falha) {
            relatar(alvo, motivo, "iteracao " + std::to_string(i) + ", semente " + std::to_string(semente));
            return 1;
        }
        if (recentes.size() < 64)
            recentes.push_back(std::move(entrada));
        else
            recentes[g.abaixo(recentes.size())] = std::move(entrada);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
    std::cout << alvo.nome << ": " << iteracoes << " iteracoes (semente " << semente << ") sem falha em " << ms
              << " ms\n";
    return 0;
}

bool inteiro_decimal(const std::string& texto, bool mais, int& valor) {
    const bool sinal = !texto.empty() && (texto[0] == '-' || (mais && texto[0] == '+'));
    const std::size_t i = sinal ? 1 : 0;
    if (i == texto.size()) return false;
    for (std::size_t j = i; j < texto.size(); ++j)
        if (texto[j] < '0' || texto[j] > '9') return false;
    errno = 0;
    const long long v = std::strtoll(texto.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    valor = static_cast<int>(v);
    return true;
}

Bytes b(const std::string& texto) { return Bytes(texto.begin(), texto.end()); }

Bytes de_hex(const std::string& texto) {
    Bytes out;
    int alto = -1;
    for (char c : texto) {
        if (c == ' ' || c == '\n' || c == '\t' || c == ':') continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            throw std::invalid_argument(std::string("digito hexadecimal invalido: ") + c);
        if (alto < 0) {
            alto = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(alto * 16 + v));
            alto = -1;
        }
    }
    if (alto >= 0) throw std::invalid_argument("numero impar de digitos hexadecimais");
    return out;
}

std::string em_hex(const Bytes& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

} // namespace fuzz
