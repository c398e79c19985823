#pragma once
// The report fixture's database and device, plus notification recipients.
#include <initializer_list>
#include <string>

#include "qel/db/model/destinatario_notificacao.hpp"
#include "qel/report/report_fixture.hpp"

namespace qeltest {

class NotificacaoTest : public ReportTest {
protected:
    // Stores a recipient subscribed to the given event types.
    void destinatario(const std::string& endereco, std::initializer_list<int> tipos) {
        QEL::DB::Model::DestinatarioNotificacao d;
        d.endereco = endereco;
        mapper_.dump(d);
        for (int tipo : tipos) d.add_evento_notificacao(tipo);
    }

    // Messages of the log table, oldest first.
    std::vector<std::string> mensagens_log() {
        std::vector<Log> linhas;
        mapper_.load(linhas, QEL::DB::Conditions(), QEL::DB::OrderBy("id"), QEL::DB::Limit());
        std::vector<std::string> textos;
        for (const Log& l : linhas) textos.push_back(l.mensagem.value());
        return textos;
    }
};

} // namespace qeltest
