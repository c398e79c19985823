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
#include "qel/db/mapper/consultas.hpp"
#include "qel/db/model/evento.hpp"
#include "qel/db/model/equipamento.hpp"
#include "qel/db/mapper/exception.hpp"
#include "torvi/excerpt.hpp"
#include "torvi/http/handler.hpp"

namespace QEL { namespace HTTP { namespace Handlers { namespace Historico {

const char* const ordem = "created_at DESC";

namespace {

// Reads 1 to `max` decimal digits at `pos`; false when there is none.
bool ler_numero(const std::string& texto, std::size_t& pos, std::size_t min, std::size_t max, int& valor) {
    const std::size_t inicio = pos;
    valor = 0;
    while (pos < texto.size() && pos - inicio < max && texto[pos] >= '0' && texto[pos] <= '9')
        valor = valor * 10 + (texto[pos++] - '0');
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
    const bool forma = ler_numero(texto, pos, 1, 2, dia) && pos < texto.size() && texto[pos++] == '/' &&
                       ler_numero(texto, pos, 1, 2, mes) && pos < texto.size() && texto[pos++] == '/' &&
                       ler_numero(texto, pos, 4, 4, ano) && pos == texto.size();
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

std::optional<EquipamentoHistorico> equipamento_historico(Server::Manager& manager) {
    if (const std::optional<int> id = equipamento_conectado(manager)) return EquipamentoHistorico{*id, true};
    std::vector<DB::Model::Evento> ultimo;
    manager.consultas().emprestar()->load(ultimo, DB::Conditions("equipamento_id IS NOT NULL"),
                                          DB::OrderBy("id DESC"), DB::Limit(1, 0));
    if (ultimo.empty() || ultimo[0].equipamento_id.foreign_key().is_null()) return std::nullopt;
    return EquipamentoHistorico{ultimo[0].equipamento_id.foreign_key().value(), false};
}

int quantidade_baterias(Server::Manager& manager, int equipamento_id) {
    DB::Model::Equipamento equipamento;
    try {
        manager.consultas().emprestar()->load_first(equipamento, equipamento_id);
    } catch (const DB::Exception&) {
        return 1;
    }
    const int n = equipamento.quantidade_baterias.is_null() ? 1 : equipamento.quantidade_baterias.value();
    return n > 0 ? n : 1;
}

std::string aviso_historico(const EquipamentoHistorico& equipamento) {
    if (equipamento.conectado) return std::string();
    return "<p class=\"aviso\" id=\"aviso_historico\">Nenhum nobreak conectado agora: estes s\xe3o os registros "
           "do \xfaltimo equipamento conhecido.</p>\n";
}

void validar_datas(const std::string& data_inicio, const std::string& data_fim) {
    for (const std::string* data : {&data_inicio, &data_fim}) {
        if (data->empty()) continue;
        try {
            data_filtro(*data);
        } catch (const std::invalid_argument&) {
            // Quoted as an excerpt: bounded, and without control bytes.
            throw Torvi::HTTP::RequestError(400, "Data inv\xe1lida: \"" + Torvi::excerpt(*data, 40) +
                                                     "\". Use o formato dd/mm/aaaa (por exemplo 01/02/2013).");
        }
    }
}

int parametro_inteiro(const Torvi::HTTP::Params& params, const std::string& nome, int padrao) {
    try {
        return find_param(params, nome, padrao);
    } catch (const std::logic_error&) {
        throw Torvi::HTTP::RequestError(400, "O par\xe2metro \"" + nome + "\" deve ser um n\xfamero inteiro.");
    }
}

int primeiro_registro(int pagina) {
    // In 64 bits: a huge page number must not wrap into a small offset.
    const long long offset = (static_cast<long long>(pagina) - 1) * registros_por_pagina;
    if (offset < 0) return 0;
    if (offset > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(offset);
}

namespace {

// `where` plus the bounds of whole days. Stored timestamps are
// "YYYYMMDDTHHMMSS": "YYYYMMDDT" sorts before every moment of that day and
// "YYYYMMDDU" after all of them, so both bounds take whole days. The dates
// travel as bound parameters, with `tipo_evento` when given.
DB::Conditions com_dias(std::string where, const std::string& data_inicio, const std::string& data_fim,
                        const std::string& tipo_evento = std::string()) {
    std::string inicio, fim;
    if (!data_inicio.empty()) {
        inicio = data_filtro(data_inicio) + "T";
        where += " AND created_at >= :data_inicio";
    }
    if (!data_fim.empty()) {
        fim = data_filtro(data_fim) + "U";
        where += " AND created_at < :data_fim";
    }
    DB::Conditions condicao(where);
    if (!tipo_evento.empty()) condicao("tipo_evento", to_int(tipo_evento));
    if (!inicio.empty()) condicao("data_inicio", inicio);
    if (!fim.empty()) condicao("data_fim", fim);
    return condicao;
}

} // namespace

DB::Conditions condicao_dados(int equipamento_id, const std::string& data_inicio, const std::string& data_fim) {
    return com_dias("equipamento_id = " + std::to_string(equipamento_id) + " AND tipo = 0", data_inicio, data_fim);
}

DB::Conditions condicao_eventos(int equipamento_id, const std::string& tipo_evento) {
    return condicao_eventos(equipamento_id, tipo_evento, std::string(), std::string());
}

DB::Conditions condicao_eventos(int equipamento_id, const std::string& tipo_evento, const std::string& data_inicio,
                                const std::string& data_fim) {
    // A type that is not an integer throws before anything else is built.
    if (!tipo_evento.empty()) to_int(tipo_evento);
    const std::string where = "equipamento_id = " + std::to_string(equipamento_id) +
                              (tipo_evento.empty() ? " AND tipo > 0" : " AND tipo = :tipo_evento");
    return com_dias(where, data_inicio, data_fim, tipo_evento);
}

bool pedido_de_exclusao(Torvi::HTTP::Session& session, const Torvi::HTTP::Params& params) {
    return session.request().getMethod() == Poco::Net::HTTPRequest::HTTP_POST &&
           find_param(params, "delete", std::string()) == "1";
}

std::string campo_csv(const std::string& texto) {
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
    // Opens as numbers and dates in a spreadsheet set to Portuguese.
    Utils::configure_csv_localization(out);
    out << std::setprecision(1);
    return out;
}

}}}} // namespace QEL::HTTP::Handlers::Historico
