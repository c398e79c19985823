#include "qel/db/model/gravacao_adiavel.hpp"

#include <algorithm>
#include <exception>

#include <sqlite3.h>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/log.hpp"
#include "qel/ups/types.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

namespace QEL { namespace DB { namespace Model {

namespace {

bool linha_de_dados(const Evento& linha) {
    return !linha.tipo.is_null() && linha.tipo.value() == static_cast<int>(QEL::UPS::Types::DADO);
}

// A row written through the mapper gets the mapper on its associations, so
// that whoever holds it (the open run, read by the status page) can load the
// device it points at. A row that waits, or is written as a copy, gets it
// here.
void ligar_ao_mapper(BasicORMapper& mapper, Evento& linha) {
    AnyList ignorados;
    DumpProxy proxy(mapper, ignorados);
    linha.map_attributes(proxy);
}

// A statement that fails says "Insertion failed because database is full";
// a COMMIT that fails says SQLite's own "database or disk is full". Both are
// the same outage.
bool banco_cheio(const std::string& causa) {
    return causa.find(Torvi::DB::Adapters::SQLite::Exception::get_error_code_message(SQLITE_FULL)) !=
               std::string::npos ||
           causa.find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos;
}

} // namespace

GravacaoAdiavel::GravacaoAdiavel(BasicORMapper& mapper, Aviso aviso, std::size_t capacidade,
                                 std::chrono::steady_clock::duration carencia, Relogio relogio)
    : mapper_(mapper),
      aviso_(std::move(aviso)),
      capacidade_(std::max<std::size_t>(capacidade, 1)),
      carencia_(carencia),
      relogio_(std::move(relogio)) {}

void GravacaoAdiavel::inserir(Evento& linha) {
    ligar_ao_mapper(mapper_, linha);
    Pendente pendente{linha, false, linha_de_dados(linha)};
    if (pendente.execucao) {
        // A new run opens only after the previous one was written back, so
        // an older queued run row is complete and no longer followed.
        for (Pendente& p : fila_) p.execucao = false;
        created_at_execucao_ = linha.created_at;
        id_execucao_.reset();
    }
    if (!lote_ && direto(pendente, linha)) return;
    // Behind the rows already waiting, so that the order holds.
    enfileirar(std::move(pendente));
    if (lote_) return;
    tentar_pendentes();
    if (linha_de_dados(linha) && id_execucao_) linha.id = *id_execucao_;
}

void GravacaoAdiavel::reescrever(Evento& execucao) {
    ligar_ao_mapper(mapper_, execucao);
    const bool da_execucao = created_at_execucao_ && linha_de_dados(execucao) &&
                             created_at_execucao_->value() == execucao.created_at.value();
    if (execucao.id.is_null() && da_execucao) {
        const auto na_fila =
            std::find_if(fila_.begin(), fila_.end(), [](const Pendente& p) { return p.execucao; });
        if (na_fila != fila_.end()) {
            // Its INSERT is still waiting: it will carry the run's values.
            na_fila->linha = execucao;
            if (lote_) return;
            tentar_pendentes();
            if (id_execucao_) execucao.id = *id_execucao_;
            return;
        }
        // Written from the queue meanwhile: write back over that row.
        if (id_execucao_) execucao.id = *id_execucao_;
    }
    Pendente pendente{execucao, true, da_execucao};
    if (!lote_ && direto(pendente, execucao)) return;
    // A write-back of the same row already waiting is superseded.
    if (!execucao.id.is_null()) {
        const auto mesma = std::find_if(fila_.begin(), fila_.end(), [&](const Pendente& p) {
            return p.reescrita && !p.linha.id.is_null() && p.linha.id.value() == execucao.id.value();
        });
        if (mesma != fila_.end()) fila_.erase(mesma);
    }
    enfileirar(std::move(pendente));
    if (!lote_) tentar_pendentes();
}

void GravacaoAdiavel::abrir_lote() {
    lote_ = true;
    esperavam_antes_do_lote_ = fila_.size();
}

bool GravacaoAdiavel::fechar_lote() {
    lote_ = false;
    if (esperavam_antes_do_lote_ > 0 || fila_.empty()) return tentar_pendentes();
    // Restored if the transaction fails: a rolled-back INSERT leaves no row
    // behind its id.
    std::vector<NumericField<int>> ids;
    for (const Pendente& p : fila_) ids.push_back(p.linha.id);
    const std::optional<int> id_execucao = id_execucao_;
    try {
        mapper_.transacao([this] {
            for (Pendente& p : fila_) escrever(p);
        });
    } catch (const std::exception& e) {
        for (std::size_t i = 0; i < fila_.size(); ++i) fila_[i].linha.id = ids[i];
        id_execucao_ = id_execucao;
        falhou(e);
        return false;
    }
    fila_.clear();
    talvez_restabelecida();
    return true;
}

bool GravacaoAdiavel::direto(Pendente& pendente, Evento& origem) {
    // The usual case: nothing waits, so the row goes straight in (or is the
    // first to wait).
    if (!fila_.empty()) return false;
    if (gravar(pendente)) {
        origem.id = pendente.linha.id;
        talvez_restabelecida();
    } else {
        enfileirar(std::move(pendente));
    }
    return true;
}

bool GravacaoAdiavel::tentar_pendentes() {
    while (!fila_.empty()) {
        if (!gravar(fila_.front())) return false;
        fila_.pop_front();
        ++gravadas_com_atraso_;
    }
    talvez_restabelecida();
    return true;
}

void GravacaoAdiavel::conferir_execucao(Evento& execucao) {
    // While rows wait, the queue decides; a run without id is among them
    // (or was dropped with them).
    if (execucao.id.is_null() || !fila_.empty()) return;
    try {
        // Read before looking: a write that comes in after this is seen by
        // the next call.
        const long long alteracoes = mapper_.change_count();
        if (alteracoes == alteracoes_vistas_) return;
        alteracoes_vistas_ = alteracoes;
        AnyList dela;
        dela("id", execucao.id.value())("tipo", static_cast<int>(QEL::UPS::Types::DADO))(
            "created_at", execucao.created_at.to_db_text());
        if (mapper_.count_objects(Evento::table_name(), dela) > 0) return;
    } catch (const std::exception& e) {
        falhou(e);
        return;
    }
    reescrever(execucao);
}

std::size_t GravacaoAdiavel::encerrar() {
    if (tentar_pendentes()) talvez_restabelecida(true);
    const std::size_t perdidas = fila_.size();
    if (perdidas == 0 && descartadas_ == 0) return 0;
    std::string texto = "encerrando com " + std::to_string(perdidas) +
                        " registros que o banco de dados não aceitou (" + primeira_causa_ + "); eles se perderam";
    if (descartadas_ > 0) texto += ", além de " + std::to_string(descartadas_) + " descartados antes por falta de espaço na fila";
    aviso_(texto + ". Libere espaço no disco do diretório de dados antes de reiniciar o servidor.");
    fila_.clear();
    return perdidas;
}

void GravacaoAdiavel::escrever(Pendente& pendente) {
    if (pendente.reescrita)
        reescrever_execucao(mapper_, pendente.linha);
    else
        mapper_.dump(pendente.linha);
    if (pendente.execucao) id_execucao_ = pendente.linha.id.value();
}

bool GravacaoAdiavel::gravar(Pendente& pendente) {
    try {
        escrever(pendente);
    } catch (const std::exception& e) {
        falhou(e);
        return false;
    }
    return true;
}

void GravacaoAdiavel::enfileirar(Pendente pendente) {
    if (fila_.size() >= capacidade_) {
        const auto simples = [](const Pendente& p) { return p.reescrita || linha_de_dados(p.linha); };
        auto vitima = std::find_if(fila_.begin(), fila_.end(),
                                   [&](const Pendente& p) { return simples(p) && !p.execucao; });
        if (vitima == fila_.end() && simples(pendente)) {
            descartar(false);
            return;
        }
        // Only events besides the newest run's row: the oldest event goes.
        if (vitima == fila_.end())
            vitima = std::find_if(fila_.begin(), fila_.end(), [&](const Pendente& p) { return !simples(p); });
        if (vitima == fila_.end()) vitima = fila_.begin();
        descartar(!simples(*vitima));
        fila_.erase(vitima);
    }
    fila_.push_back(std::move(pendente));
}

void GravacaoAdiavel::descartar(bool evento) {
    if (descartadas_ == 0)
        aviso_("fila de gravação cheia (" + std::to_string(fila_.size()) +
               " registros à espera do banco de dados): descartando " +
               (evento ? "os eventos mais antigos" : "as leituras mais antigas, para guardar os eventos") +
               "; libere espaço no disco do diretório de dados.");
    ++descartadas_;
    ++descartadas_total_;
}

void GravacaoAdiavel::falhou(const std::exception& e) {
    ultima_falha_ = relogio_();
    const std::string causa = e.what();
    if (!causas_.insert(banco_cheio(causa) ? std::string("SQLITE_FULL") : causa).second) return;
    if (primeira_causa_.empty()) primeira_causa_ = causa;
    const std::string limite = " (até " + std::to_string(capacidade_) + ")";
    if (banco_cheio(causa))
        aviso_("banco de dados cheio, gravação adiada: " + causa +
               ". Libere espaço no disco do diretório de dados; os registros ficam em memória" + limite +
               " e são gravados assim que houver espaço.");
    else
        aviso_("falha ao gravar no banco de dados, gravação adiada: " + causa +
               ". Verifique o disco e as permissões do diretório de dados; os registros ficam em memória" + limite +
               " e são gravados assim que o banco de dados voltar a aceitá-los.");
}

void GravacaoAdiavel::talvez_restabelecida(bool final) {
    if (causas_.empty() || !fila_.empty()) return;
    if (!final && relogio_() - ultima_falha_ < carencia_) return;
    restabelecida();
}

void GravacaoAdiavel::restabelecida() {
    std::string resumo = std::to_string(gravadas_com_atraso_) + " registros adiados gravados";
    if (descartadas_ > 0) resumo += ", " + std::to_string(descartadas_) + " descartados por falta de espaço na fila";
    aviso_("gravação no banco de dados restabelecida: " + resumo + ".");
    // Also in the history the pages and the console show. The text is
    // ISO-8859-1, like every stored text.
    Log log;
    log.created_at = DateTimeField::now();
    log.mensagem = "Grava\xe7\xe3o no banco de dados adiada (" + primeira_causa_ + "): " +
                   std::to_string(gravadas_com_atraso_) + " registros gravados com atraso, " +
                   std::to_string(descartadas_) + " descartados.";
    causas_.clear();
    primeira_causa_.clear();
    gravadas_com_atraso_ = 0;
    descartadas_ = 0;
    try {
        mapper_.dump(log);
    } catch (const std::exception& e) {
        aviso_(std::string("o registro do atraso na gravação não entrou no log: ") + e.what());
    }
}

}}} // namespace QEL::DB::Model
