// The console's session over a connection that sends arbitrary bytes in
// arbitrary pieces: the opening negotiation, then edited lines until the
// client leaves.
#include "fuzz/support/fuzz.hpp"

#include <algorithm>

#include "torvi/telnet/canal.hpp"
#include "torvi/telnet/exception.hpp"
#include "torvi/telnet/session.hpp"

using fuzz::Bytes;
using namespace Torvi::Telnet;

namespace {

// Hands the input over in pieces whose sizes follow from its first byte,
// then says the client left.
class CanalFuzz : public Canal {
public:
    CanalFuzz(const Bytes& bytes, std::size_t pedaco) : bytes_(bytes), pedaco_(pedaco) {}

    Leitura ler(std::string& destino, Limite) override {
        if (pos_ >= bytes_.size()) return Leitura::fim;
        const std::size_t n = std::min(pedaco_ + (pos_ % 3), bytes_.size() - pos_);
        destino.append(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return Leitura::dados;
    }
    bool escrever(const std::string& bytes, Limite) override {
        saida += bytes;
        return true;
    }
    bool pausar(std::chrono::milliseconds) override { return true; }
    std::string endereco_remoto() const override { return "192.0.2.1"; }

    std::string saida;

private:
    const Bytes& bytes_;
    std::size_t pedaco_;
    std::size_t pos_ = 0;
};

void executar(const Bytes& entrada) {
    if (entrada.empty()) return;
    const Bytes fluxo(entrada.begin() + 1, entrada.end());
    CanalFuzz canal(fluxo, 1 + entrada[0] % 64);
    std::optional<Session> sessao;
    try {
        sessao.emplace(canal, "Bem-vindo\n");
    } catch (const Exception&) {
        // Documented: the connection ended during the negotiation.
        return;
    }
    const bool eco = entrada[0] & 0x80;
    for (int linhas = 0;; ++linhas) {
        FUZZ_CHECK(linhas <= static_cast<int>(fluxo.size()));
        const std::string linha = sessao->readline("> ", eco);
        if (linha.empty()) {
            FUZZ_CHECK(sessao->closed());
            break;
        }
        // A line: what was typed (printable text, CR, LF) and its CR LF,
        // never longer than the limit.
        FUZZ_CHECK(linha.size() >= 2 && linha.compare(linha.size() - 2, 2, "\r\n") == 0);
        FUZZ_CHECK(linha.size() <= Session::limite_linha + 2);
        for (char c : linha.substr(0, linha.size() - 2)) {
            const auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(u == '\r' || u == '\n' || (u >= 32 && u < 127));
        }
    }
    // What the server wrote never holds a lone IAC that a client would
    // read as a command: the only IAC sequences are option replies (three
    // bytes) and doubled data bytes.
    const std::string& s = canal.saida;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) != IAC) continue;
        FUZZ_CHECK(i + 1 < s.size());
        const auto verbo = static_cast<unsigned char>(s[i + 1]);
        FUZZ_CHECK(verbo == IAC || (verbo >= 251 && verbo <= 254));
        i += verbo == IAC ? 1 : 2;
    }
}

} // namespace

// A string literal with its NUL bytes.
template <std::size_t N>
std::string literal(const char (&texto)[N]) {
    return std::string(texto, N - 1);
}

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_torvi_telnet_session";
    alvo.iteracoes = 60000;
    alvo.tamanho_maximo = 9000;
    const std::string longa(4100, 'x');
    alvo.corpus = {
        fuzz::b(literal("\x05\xff\xfd\x01\xff\xfb\x03\xff\xfd\x03" "ajuda\r\nestado\r\0sair\r\n")),
        fuzz::b(literal("\x81\xff\xfb\x01\xff\xfa\x18\x00xterm\xff\xf0" "ab\x7f\x08" "c\r\n\x03")),
        fuzz::b("\x40\xff\xfc\x01" + longa + "\r\nok\r\n"),
        fuzz::b("\x02\xff\xfe\x01\xff\xfa" + std::string(80, 'y') + "linha\r\n\xff\xff\r\n"),
    };
    alvo.dicionario = {{0xFF, 0xFD, 0x01}, {0xFF, 0xFB, 0x01}, {0xFF, 0xFA}, {0xFF, 0xF0}, {0xFF, 0xFF},
                       {'\r', '\n'}, {'\r', 0x00}, {0x7F}, {0x08}, {0x03}, {'\r'}};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
