// The serial line as the UPS sends it: the frame recogniser fed byte by byte
// as the I/O engine does (frame copied out, recogniser reset), and every
// frame it accepts classified and decoded by the packet decoders of both
// generations.
#include "fuzz/support/fuzz.hpp"

#include "qel/ups/protocol/exception.hpp"
#include "qel/ups/protocol/pacote.hpp"
#include "qel/ups/protocol/pacote_dados.hpp"
#include "qel/ups/protocol/pacote_identidade.hpp"
#include "qel/ups/protocol/pacote_resposta.hpp"
#include "qel/ups/protocol/serial_packet_marshaller.hpp"
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

using fuzz::Bytes;
using namespace QEL::UPS::Protocol;
namespace Types = QEL::UPS::Types;

namespace {

// A data packet of each generation, a response of each, and the same wrapped
// in frames with garbage around.
const Bytes dados10 = {'D', 118, 135, 40, 110, 125, 117, 0, 0x31};
const Bytes dados20 = {'D', 0xDC, 0x00, 136, 55, 0xD2, 0x00, 0xE6, 0x00, 0x6E, 0x00, 31, 20, 0xB0, 0, 0, 0};
const Bytes resposta10 = {'S', 7, 0, 0, 2, 0x0B};
const Bytes resposta20 = {'S', 12, 3, 21, 0, 4, 96, 140, 180, 250, 115, 220, 0x2D, 40};

void decodificar(const Bytes& payload) {
    const PacoteClassificado pacote = classificar_pacote(payload);
    // Generation and kind follow from the type letter and length alone.
    const bool d = !payload.empty() && payload[0] == 'D' && (payload.size() == 9 || payload.size() == 17);
    const bool s = !payload.empty() && payload[0] == 'S' && (payload.size() == 6 || payload.size() == 14);
    FUZZ_CHECK(static_cast<bool>(pacote.dados) == d);
    FUZZ_CHECK(static_cast<bool>(pacote.resposta) == s);
    if (pacote.dados) {
        const auto evento = pacote.dados->get_evento();
        const std::uint32_t entrada = payload.size() == 9 ? payload[1] : payload[1] | (payload[2] << 8);
        FUZZ_CHECK(evento.tensao_entrada.value() == entrada);
        // The flags byte: the last of generation 10, byte 13 of generation 20.
        const std::uint8_t flags = payload.size() == 9 ? payload[8] : payload[13];
        FUZZ_CHECK(evento.modo_inversor.value() == ((flags & 1) != 0));
        FUZZ_CHECK(evento.bateria_baixa.value() == ((flags & 2) != 0));
        FUZZ_CHECK(evento.temperatura.is_null() == (payload.size() == 9));
    }
    if (pacote.resposta) {
        const PacoteResposta& r = *pacote.resposta;
        FUZZ_CHECK(r.get_modelo() == payload[1]);
        r.get_equipamento();
        r.get_configuracao_equipamento();
        r.get_command_factory();
        for (int c = Types::INICIAR_COMUNICACAO; c <= Types::TENSAO_SAIDA_220V; ++c) {
            const auto comando = static_cast<Types::ComandoUPS>(c);
            try {
                r.get_valor_resposta_comando(comando);
                FUZZ_CHECK(c >= Types::CORRENTE_CARREGADOR);
            } catch (const Exception&) {
                // Documented for the commands without a value.
                FUZZ_CHECK(c < Types::CORRENTE_CARREGADOR);
            }
        }
        FUZZ_CHECK(mesma_identidade(payload, payload));
        ConfirmacaoIdentidade confirmacao;
        FUZZ_CHECK(!confirmacao.confirma(payload));
        FUZZ_CHECK(confirmacao.confirma(payload));
    }
}

void executar(const Bytes& linha) {
    SerialPacketUnmarshaller u;
    for (std::uint8_t byte : linha) {
        if (!u.process(byte)) {
            FUZZ_CHECK(u.count() >= 0 && u.count() <= SerialPacketUnmarshaller::BUFFER_SIZE);
            continue;
        }
        // A frame: start and end bytes, its length as announced, and the
        // same bytes the encoder makes of its payload.
        const std::uint8_t* q = u.buffer();
        const std::int32_t n = u.count();
        FUZZ_CHECK(n >= 4 && n <= 255 && n == u.expected_length());
        FUZZ_CHECK(q[0] == SerialPacketMarshaller::START && q[n - 1] == SerialPacketMarshaller::END);
        FUZZ_CHECK(q[1] == n);
        const Bytes quadro(q, q + n);
        const Bytes payload(q + 2, q + n - 2);
        FUZZ_CHECK(SerialPacketMarshaller::marshall(payload) == quadro);
        // Bytes after a complete frame are dropped until the owner resets.
        FUZZ_CHECK(!u.process(0xFF) || u.count() == n);
        u.reset();
        decodificar(payload);
    }
}

// decode(encode(x)) == x: a payload of up to 251 bytes, marshalled, comes
// back whole from a fresh recogniser, on the frame's last byte and not
// before. The generator makes such frames; executar checks them again as
// a stream.
Bytes gerar(fuzz::Gerador& g) {
    Bytes payload;
    switch (g.abaixo(5)) {
    case 0: payload = g.bytes(9); payload[0] = 'D'; break;
    case 1: payload = g.bytes(17); payload[0] = 'D'; break;
    case 2: payload = g.bytes(6); payload[0] = 'S'; break;
    case 3: payload = g.bytes(14); payload[0] = 'S'; break;
    default: payload = g.bytes(g.abaixo(252)); break;
    }
    const Bytes quadro = SerialPacketMarshaller::marshall(payload);
    SerialPacketUnmarshaller u;
    for (std::size_t i = 0; i < quadro.size(); ++i) {
        const bool completo = u.process(quadro[i]);
        if (completo != (i + 1 == quadro.size()))
            throw fuzz::Falha("quadro de " + std::to_string(payload.size()) + " bytes de carga reconhecido no byte " +
                              std::to_string(i) + ": " + fuzz::em_hex(quadro));
    }
    if (Bytes(u.buffer() + 2, u.buffer() + u.count() - 2) != payload)
        throw fuzz::Falha("carga diferente apos decodificar: " + fuzz::em_hex(quadro));
    return quadro;
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_qel_ups_protocol_serial_packet_unmarshaller";
    alvo.iteracoes = 400000;
    alvo.tamanho_maximo = 1200;
    for (const Bytes& p : {dados10, dados20, resposta10, resposta20}) alvo.corpus.push_back(SerialPacketMarshaller::marshall(p));
    Bytes fluxo = {0x00, 0xFE, 0xFF, 0x03};
    for (const Bytes& p : {dados20, resposta20, dados10}) {
        const Bytes q = SerialPacketMarshaller::marshall(p);
        fluxo.insert(fluxo.end(), q.begin(), q.end());
    }
    alvo.corpus.push_back(fluxo);
    alvo.corpus.push_back(SerialPacketMarshaller::marshall(Bytes(251, 0x11)));
    alvo.dicionario = {{0xFF}, {0xFE}, {0xFF, 0x0D}, {0xFF, 0x15}, {0xFF, 0x0A}, {0xFF, 0x12}, {'D'}, {'S'}};
    alvo.executar = executar;
    alvo.gerar = gerar;
    return fuzz::principal(argc, argv, alvo);
}
