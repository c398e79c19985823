#include "qel/cadastro/validacao_endereco.hpp"

#include <arpa/inet.h>

#include <cctype>

#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/notificacao/gsm_modem.hpp"
#include "qel/snmp/snmp_receptor.hpp"

namespace QEL { namespace ValidacaoEndereco {

namespace {

// Blanks (space, and NBSP of ISO-8859-1), line breaks and other control
// characters.
bool tem_separador(const std::string& texto) {
    for (unsigned char c : texto)
        if (c <= 0x20 || c == 0x7F || c == 0xA0) return true;
    return false;
}

const char* const texto_separador =
    "O endere\xe7o n\xe3o pode conter espa\xe7os, quebras de linha ou caracteres de controle.";

bool endereco_ip(const std::string& texto) {
    in_addr v4;
    in6_addr v6;
    return ::inet_pton(AF_INET, texto.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, texto.c_str(), &v6) == 1;
}

bool nome_de_host(const std::string& texto) {
    if (texto.empty() || texto.size() > 253) return false;
    std::size_t inicio = 0;
    while (true) {
        const auto ponto = texto.find('.', inicio);
        const std::string rotulo = texto.substr(inicio, ponto == std::string::npos ? std::string::npos : ponto - inicio);
        // A final dot (the root) is allowed; an empty label elsewhere is not.
        if (rotulo.empty()) return ponto == std::string::npos && inicio > 0;
        if (rotulo.size() > 63 || rotulo.front() == '-' || rotulo.back() == '-') return false;
        for (unsigned char c : rotulo)
            if (!(c < 0x80 && std::isalnum(c)) && c != '-') return false;
        if (ponto == std::string::npos) return true;
        inicio = ponto + 1;
    }
}

} // namespace

std::string problema_destino(const std::string& endereco) {
    if (tem_separador(endereco)) return texto_separador;
    if (DB::Model::DestinatarioNotificacaoList::eh_email(endereco) || GSMModem::eh_telefone(endereco) ||
        ler_receptor_trap(endereco))
        return std::string();
    return "Destino inv\xe1lido: use um e-mail (nome@exemplo.com.br), um celular com o c\xf3" "digo do pa\xeds "
           "(+5511999998888) ou um receptor de traps SNMP (192.0.2.10 ou 192.0.2.10:162).";
}

std::string problema_cliente(const std::string& endereco) {
    if (tem_separador(endereco)) return texto_separador;
    // Every label of a dotted IPv4 address is all digits, so a mistyped one
    // ("10.0.0.300") would pass as a host name; it is refused instead.
    const bool so_digitos_e_pontos = endereco.find_first_not_of("0123456789.") == std::string::npos;
    if (endereco_ip(endereco) || (!so_digitos_e_pontos && nome_de_host(endereco))) return std::string();
    return "Endere\xe7o inv\xe1lido: use um endere\xe7o IP (192.0.2.20) ou um nome de computador "
           "(letras, d\xedgitos e '-', separados por pontos).";
}

}} // namespace QEL::ValidacaoEndereco
