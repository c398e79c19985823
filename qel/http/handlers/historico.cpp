/*
 * Implements the helpers the history lists and exports share. A typed date is checked strictly and
 * turned into the stored timestamp's date part, which the conditions bind as whole-day bounds.
 * Page numbers map to offsets computed in 64 bits and clamped to int, and CSV fields are quoted
 * before the CSV body stream is opened with its number format.
 */
#include "qel/http/handlers/historico.hpp"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <cstdio>
#include <iomanip>
#include <limits>
#include <stdexcept>

#include "qel/http/handlers/parametros.hpp"
#include "qel/report/localization.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"

namespace QEL { namespace HTTP { namespace Handlers { namespace Historico {

const char* const ordem = "created_at DESC";

namespace {

// Reads 1 to `max` decimal digits at `pos`; false when there is none.
bool ler_numero(const std::string& texto, std::size_t& pos, std::size_t min, std::size_t max, int& valor) {
    const std::size_t inicio = pos;
    valor = 0;
    // Stops at the first non-digit or after max digits, so with min 4 and max 4 the text "12345"
    // reads 1234 and leaves pos on the '5'.
    while (pos < texto.size() && pos - inicio < max && texto[pos] >= '0' && texto[pos] <= '9')
        valor = valor * 10 + (texto[pos++] - '0');
    // Fewer than min digits fails, so a year of two digits is refused.
    return pos - inicio >= min;
}

bool bissexto(int ano) { return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0; }

int dias_do_mes(int ano, int mes) {
    static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && bissexto(ano) ? 29 : dias[mes - 1];
}

} // namespace

std::string data_filtro(const std::string& texto) {
    std::size_t pos = 0;
    int dia = 0, mes = 0, ano = 0;
    // Each separator test consumes its character with pos++, and pos == size rejects trailing
    // text; "5/3/0007" reads dia 5, mes 3, ano 7 and becomes "00070305".
    const bool forma = ler_numero(texto, pos, 1, 2, dia) && pos < texto.size() && texto[pos++] == '/' &&
                       ler_numero(texto, pos, 1, 2, mes) && pos < texto.size() && texto[pos++] == '/' &&
                       ler_numero(texto, pos, 4, 4, ano) && pos == texto.size();
    // mes is range-checked before dias_do_mes indexes its table, and the day limit follows month
    // and leap year, so 29/2 passes only in a leap year.
    if (!forma || mes < 1 || mes > 12 || dia < 1 || dia > dias_do_mes(ano, mes))
        throw std::invalid_argument("Data invalida (esperado dd/mm/aaaa): '" + texto + "'");
    char saida[32]; // room for any int, though the checks above leave 8 digits
    std::snprintf(saida, sizeof saida, "%04d%02d%02d", ano, mes, dia);
    return saida;
}

std::optional<int> equipamento_conectado(Server::Manager& manager) {
    auto atual = manager.controller().equipamento_atual();
    if (!atual) return std::nullopt;
    return atual->id.value();
}

int primeiro_registro(int pagina) {
    // In 64 bits: a huge page number must not wrap into a small offset.
    const long long offset = (static_cast<long long>(pagina) - 1) * registros_por_pagina;
    // Page 3 gives (3-1)*20 = 40; page 0 gives -20, returned as 0.
    if (offset < 0) return 0;
    if (offset > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(offset);
}

DB::Conditions condicao_dados(int equipamento_id, const std::string& data_inicio, const std::string& data_fim) {
    // tipo = 0 selects the readings, since the events are the types above 0.
    std::string where = "equipamento_id = " + std::to_string(equipamento_id) + " AND tipo = 0";
    // Stored timestamps are "YYYYMMDDTHHMMSS": "YYYYMMDDT" sorts before every
    // moment of that day and "YYYYMMDDU" after all of them, so both bounds
    // take whole days.
    std::string inicio, fim;
    // A malformed date throws from data_filtro here, before the condition exists.
    if (!data_inicio.empty()) {
        inicio = data_filtro(data_inicio) + "T";
        where += " AND created_at >= :data_inicio";
    }
    if (!data_fim.empty()) {
        fim = data_filtro(data_fim) + "U";
        where += " AND created_at < :data_fim";
    }
    // Values are bound only for the sides whose placeholders were added, so the text and the
    // bindings always match.
    DB::Conditions condicao(where);
    if (!inicio.empty()) condicao("data_inicio", inicio);
    if (!fim.empty()) condicao("data_fim", fim);
    return condicao;
}

DB::Conditions condicao_eventos(int equipamento_id, const std::string& tipo_evento) {
    const std::string base = "equipamento_id = " + std::to_string(equipamento_id);
    if (tipo_evento.empty()) return DB::Conditions(base + " AND tipo > 0");
    const int tipo = to_int(tipo_evento);
    // The type goes as a bound parameter, and only after to_int accepted it.
    DB::Conditions condicao(base + " AND tipo = :tipo_evento");
    condicao("tipo_evento", tipo);
    return condicao;
}

bool pedido_de_exclusao(Torvi::HTTP::Session& session, const Torvi::HTTP::Params& params) {
    return session.request().getMethod() == Poco::Net::HTTPRequest::HTTP_POST &&
           find_param(params, "delete", std::string()) == "1";
}

std::string campo_csv(const std::string& texto) {
    // A field such as say "hi" becomes "say ""hi""", with inner quotes doubled and the whole field
    // quoted.
    if (texto.find_first_of(";\"\r\n") == std::string::npos) return texto;
    std::string saida = "\"";
    for (char c : texto) {
        if (c == '"') saida += '"';
        saida += c;
    }
    return saida + "\"";
}

std::ostream& iniciar_csv(Torvi::HTTP::Session& session) {
    auto& response = session.response();
    response.setContentType("text/csv");
    response.setChunkedTransferEncoding(false);
    std::ostream& out = response.send();
    out << std::fixed;
    Utils::configure_localization(out);
    // One decimal in fixed notation, so 12.345 is written with the digits 12.3 and 7 as 7.0.
    out << std::setprecision(1);
    return out;
}

}}}} // namespace QEL::HTTP::Handlers::Historico
