/*
 * Renders the UPS state from a Painel snapshot as HTML fragments. alarmes derives the alarm lines
 * shared by the banner and the home block, and an empty list means normal operation.
 * ultima_leitura gives the text for the time of the last reading. tabela_quadros lists the frame
 * rejections by reason.
 */
#include "qel/http/handlers/painel.hpp"

#include <sstream>
#include <vector>

#include "qel/http/handlers/escape.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace HTTP { namespace Handlers {

namespace {

std::vector<std::string> alarmes(const Painel& p) {
    std::vector<std::string> lista;
    // When disconnected, only the communication line is returned, and no alarm from the last
    // reading is reported.
    if (!p.conectado) {
        std::string linha = "Sem comunica\xe7\xe3o com o nobreak";
        // The port's error text is converted to Latin-1 and escaped before it joins the page.
        if (p.porta && p.porta->falha()) linha += ": " + texto_pagina(Torvi::Texto::para_latin1(p.porta->texto()));
        lista.push_back(linha);
        return lista;
    }
    // Each flag adds its own line, so several alarms can show at once.
    if (p.em_bateria) lista.push_back("Falha na rede: nobreak em bateria");
    if (p.bateria_baixa) lista.push_back("Bateria baixa");
    if (p.sobrecarga) lista.push_back("Pot\xeancia excessiva (sobrecarga)");
    if (p.bypass) lista.push_back("Bypass ativado");
    return lista;
}

std::string ultima_leitura(const Painel& p) {
    // The literal is split so the hex escape does not absorb the "c" that follows.
    if (!p.ultima_leitura) return "Nenhuma leitura recebida desde o in\xed" "cio do servidor.";
    return "\xdaltima leitura: " + UPS::hora_local(*p.ultima_leitura);
}

} // namespace

std::string faixa_estado(const Painel& painel) {
    const auto lista = alarmes(painel);
    std::ostringstream out;
    out << "<div id=\"faixa_estado\" class=\"faixa " << (lista.empty() ? "normal" : "alarme") << "\" role=\"status\">";
    if (lista.empty()) {
        out << "<strong>Nobreak em opera\xe7\xe3o normal</strong>";
    } else {
        for (const auto& linha : lista) out << "<strong class=\"alarme-item\">" << linha << "</strong>";
    }
    out << "<span class=\"ultima-leitura\">" << ultima_leitura(painel) << "</span></div>\n";
    return out.str();
}

std::string bloco_estado(const Painel& painel) {
    const auto lista = alarmes(painel);
    std::ostringstream out;
    out << "<section class=\"quadro estado-atual " << (lista.empty() ? "normal" : "alarme") << "\" id=\"estado_atual\">\n"
        << "<h2>Estado do nobreak</h2>\n";
    if (lista.empty()) {
        out << "<p class=\"estado\">Conectado, em opera\xe7\xe3o normal.</p>\n";
    } else {
        out << "<ul>\n";
        for (const auto& linha : lista) out << "<li>" << linha << "</li>\n";
        out << "</ul>\n";
    }
    out << "<p>" << ultima_leitura(painel) << " <a href=\"/status\">Ver status</a></p>\n</section>\n";
    return out.str();
}

std::string tabela_quadros(const Painel& painel) {
    using UPS::Protocol::MotivoQuadro;
    std::ostringstream out;
    out << "<table class=\"bloco\" id=\"quadros_rejeitados\">\n<caption>Quadros rejeitados na linha serial</caption>\n<tbody>\n";
    // One row per reason in a fixed order, followed by the total.
    for (MotivoQuadro m : {MotivoQuadro::Comprimento, MotivoQuadro::Checksum, MotivoQuadro::ByteFinal,
                           MotivoQuadro::TipoDesconhecido})
        out << "<tr><td class=\"field_label\">" << UPS::Protocol::motivo_quadro_text(m) << "</td><td>" << painel.quadros[m]
            << "</td></tr>\n";
    out << "<tr><td class=\"field_label\"><strong>total</strong></td><td>" << painel.quadros.total()
        << "</td></tr>\n</tbody>\n</table>\n";
    return out.str();
}

}}} // namespace QEL::HTTP::Handlers
