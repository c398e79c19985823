// SNMP datagrams as the agent receives them: the BER decoder on any bytes,
// the GET/GETNEXT request on top of it, and the encoder on what they yield.
#include "fuzz/support/fuzz.hpp"

#include <sstream>

#include "torvi/exception.hpp"
#include "torvi/snmp/data.hpp"
#include "torvi/snmp/message.hpp"

using fuzz::Bytes;
using namespace Torvi::SNMP;

namespace {

// Two trees are the same when they encode to the same bytes and hold the
// same decoded values where there are any.
void mesmos_valores(const Data& a, const Data& b) {
    FUZZ_CHECK(a.tag() == b.tag());
    if (auto ia = dynamic_cast<const GenericSignedInteger*>(&a)) {
        auto ib = dynamic_cast<const GenericSignedInteger*>(&b);
        FUZZ_CHECK(ib && ia->value() == ib->value());
    } else if (auto oa = dynamic_cast<const OID*>(&a)) {
        auto ob = dynamic_cast<const OID*>(&b);
        FUZZ_CHECK(ob && oa->arcs() == ob->arcs() && oa->text() == ob->text());
    } else if (auto ca = dynamic_cast<const Complex*>(&a)) {
        auto cb = dynamic_cast<const Complex*>(&b);
        FUZZ_CHECK(cb && ca->count() == cb->count());
        for (std::size_t i = 0; i < ca->count(); ++i) mesmos_valores(*ca->at(i), *cb->at(i));
    }
}

void executar(const Bytes& datagrama) {
    const DataPtr arvore = Data::parse(datagrama);
    if (arvore) {
        // decode(encode(decode(x))) is the same tree, and the encoder
        // (minimal lengths) never makes more bytes than came in.
        const Bytes codificado = arvore->build();
        FUZZ_CHECK(codificado.size() == arvore->encoded_size());
        FUZZ_CHECK(codificado.size() <= datagrama.size());
        const DataPtr de_novo = Data::parse(codificado);
        FUZZ_CHECK(de_novo);
        FUZZ_CHECK(de_novo->build() == codificado);
        mesmos_valores(*arvore, *de_novo);
        std::ostringstream descarte;
        arvore->print(descarte, "");
        if (auto oid = std::dynamic_pointer_cast<OID>(arvore)) {
            // A received OID's text reads back to the same arcs and bytes.
            FUZZ_CHECK(oid->valid());
            FUZZ_CHECK(OID(oid->text()).arcs() == oid->arcs());
            FUZZ_CHECK(OID::arcs_to_bytes(oid->arcs()) == oid->content());
        }
        if (auto inteiro = std::dynamic_pointer_cast<GenericSignedInteger>(arvore))
            FUZZ_CHECK(GenericSignedInteger(inteiro->tag(), GenericSignedInteger::encode(inteiro->value())).value() ==
                       inteiro->value());
    }

    GetRequest pedido;
    if (!pedido.parse(datagrama)) return;
    FUZZ_CHECK(arvore);
    FUZZ_CHECK(!pedido.bindings().empty() && pedido.oid());
    FUZZ_CHECK(pedido.pdu_tag() == Tag::get_request || pedido.pdu_tag() == Tag::get_next_request);
    // The answer the agent would build from it decodes to the same request
    // id, community and names.
    GetResponse resposta(pedido.version(), pedido.community(), pedido.request_id());
    resposta.set_bindings(pedido.bindings());
    resposta.set_error(ErrorStatus::no_such_name, 1);
    const Bytes bytes = resposta.build();
    const DataPtr lida = Data::parse(bytes);
    FUZZ_CHECK(lida && lida->tag() == Tag::sequence);
    const auto mensagem = std::static_pointer_cast<Complex>(lida);
    FUZZ_CHECK(mensagem->count() == 3 && mensagem->string_at(1) && mensagem->string_at(1)->text() == pedido.community());
    const auto pdu = mensagem->complex_at(2);
    FUZZ_CHECK(pdu && pdu->tag() == Tag::get_response && pdu->count() == 4);
    FUZZ_CHECK(pdu->integer_at(0) && pdu->integer_at(0)->content() == pedido.request_id());
    const auto lista = pdu->complex_at(3);
    FUZZ_CHECK(lista && lista->count() == pedido.bindings().size());
    for (std::size_t i = 0; i < lista->count(); ++i) {
        const auto par = lista->complex_at(i);
        FUZZ_CHECK(par && par->oid_at(0) && par->oid_at(0)->arcs() == pedido.bindings()[i].name->arcs());
    }
}

// A random tree of the kinds the agent meets, encoded; decoding it must give
// back exactly those bytes.
DataPtr arvore_aleatoria(fuzz::Gerador& g, int profundidade) {
    switch (g.abaixo(profundidade > 3 ? 5 : 7)) {
    case 0: return std::make_shared<Integer>(static_cast<std::int64_t>(g.u64() >> g.abaixo(64)) * (g.chance(2) ? -1 : 1));
    case 1: return std::make_shared<String>(g.bytes(g.abaixo(g.chance(8) ? 300 : 20)));
    case 2: return std::make_shared<Null>();
    case 3: {
        OID::Arcs arcs{static_cast<std::uint32_t>(g.abaixo(3)), static_cast<std::uint32_t>(g.abaixo(40))};
        const std::size_t n = g.abaixo(12);
        for (std::size_t i = 0; i < n; ++i) arcs.push_back(static_cast<std::uint32_t>(g.u64() >> g.abaixo(64)));
        return std::make_shared<OID>(arcs);
    }
    case 4: return std::make_shared<TimeTicks>(static_cast<std::int64_t>(g.u64() >> 33));
    default: {
        static const int tags[] = {Tag::sequence, Tag::get_request, Tag::get_next_request, Tag::get_response};
        auto c = std::make_shared<Complex>(tags[g.abaixo(4)]);
        const std::size_t n = g.abaixo(5);
        for (std::size_t i = 0; i < n; ++i) c->add(arvore_aleatoria(g, profundidade + 1));
        return c;
    }
    }
}

Bytes gerar(fuzz::Gerador& g) {
    Bytes bytes;
    if (g.chance(2)) {
        // A well-formed request.
        std::vector<std::string> nomes;
        const std::size_t n = 1 + g.abaixo(4);
        for (std::size_t i = 0; i < n; ++i) {
            std::string nome = "1.3.6.1.2.1.33.1." + std::to_string(g.abaixo(10));
            const std::size_t extra = g.abaixo(4);
            for (std::size_t k = 0; k < extra; ++k) nome += "." + std::to_string(g.u64() >> g.abaixo(64) & 0xFFFFFFFFu);
            nomes.push_back(nome);
        }
        bytes = build_request(g.abaixo(2), g.chance(2) ? "public" : std::string(g.abaixo(200), 'c'),
                              static_cast<std::int64_t>(g.u64() >> 33), g.chance(2) ? Tag::get_request : Tag::get_next_request,
                              nomes);
        GetRequest pedido;
        if (!pedido.parse(bytes) || pedido.bindings().size() != n || pedido.oid()->text() != nomes[0])
            throw fuzz::Falha("pedido bem formado nao reconhecido: " + fuzz::em_hex(bytes));
    } else {
        const DataPtr arvore = arvore_aleatoria(g, 0);
        bytes = arvore->build();
        const DataPtr lida = Data::parse(bytes);
        if (!lida || lida->build() != bytes) throw fuzz::Falha("decode(encode(x)) != x: " + fuzz::em_hex(bytes));
        mesmos_valores(*arvore, *lida);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    fuzz::Alvo alvo;
    alvo.nome = "fuzz_torvi_snmp_codec";
    alvo.iteracoes = 200000;
    alvo.tamanho_maximo = 1500;
    alvo.corpus = {
        build_request(0, "public", 1, Tag::get_request, {"1.3.6.1.2.1.33.1.2.1.0"}),
        build_request(1, "public", 0x7FFFFFFF, Tag::get_next_request, {"1.3.6.1.2.1.33", "1.3.6.1.2.1.1.5.0"}),
        build_request(0, "private", -1, Tag::get_request,
                      {"1.3.6.1.2.1.33.1.4.4.1.2.1", "1.3.6.1.4.1.999999.4294967295", "2.999.1"}),
        fuzz::de_hex("30 26 02 01 00 04 06 70 75 62 6c 69 63 a0 19 02 01 01 02 01 00 02 01 00"
                     "30 0e 30 0c 06 08 2b 06 01 02 01 01 05 00 05 00"),
        fuzz::de_hex("30 81 2a 02 01 01 04 06 70 75 62 6c 69 63 a1 1d 02 09 00 ff ff ff ff ff ff ff ff 02 01 00"
                     "02 01 00 30 0a 30 08 06 04 2b 06 01 02 05 00"),
    };
    alvo.dicionario = {{0x30}, {0x02, 0x01}, {0x04}, {0x05, 0x00}, {0x06}, {0xA0}, {0xA1}, {0x81}, {0x82},
                       {0x84, 0xFF, 0xFF, 0xFF, 0xFF}, {0x80}, {0xFF, 0x7F}, {0x2B, 0x06, 0x01}};
    alvo.executar = executar;
    alvo.gerar = gerar;
    return fuzz::principal(argc, argv, alvo);
}
