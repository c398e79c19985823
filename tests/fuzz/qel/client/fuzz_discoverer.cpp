// The agent's answer to discovery datagrams: whatever arrives, the same 12
// bytes go back.
#include "fuzz/support/fuzz.hpp"

#include <algorithm>

#include "qel/client/discoverer.hpp"

using fuzz::Bytes;
using QEL::Client::Discoverer;

namespace {

void executar(const Bytes& datagrama) {
    // The socket hands over at most the first byte (its buffer's size).
    const std::size_t recebido = std::min<std::size_t>(datagrama.size(), 1);
    const std::string resposta =
        Discoverer::responder(reinterpret_cast<const char*>(datagrama.data()), recebido);
    FUZZ_CHECK(resposta == "QELUPSCLIENT");
    FUZZ_CHECK(resposta == Discoverer::resposta);
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_client_discoverer";
    alvo.iteracoes = 20000;
    alvo.tamanho_maximo = 1500;
    alvo.corpus = {fuzz::b("x"), fuzz::b(""), fuzz::b("QELUPSCLIENT"), Bytes(1400, 0xFF)};
    alvo.executar = executar;
    return fuzz::principal(argc, argv, alvo);
}
