/*
 * Implements the pool of read-only connections. The constructor opens them all onto the free list;
 * emprestar takes one under the mutex and wraps it in an Emprestimo, whose destructor restores the
 * thread's priority and hands the connection back through devolver. Every return and every end of
 * a pause notifies devolvida_, the single condition that both leases and sem_emprestimos wait on.
 */
#include "qel/db/mapper/consultas.hpp"

#include <stdexcept>

#include "qel/db/mapper/or_mapper.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"
#include "torvi/thread_priority.hpp"

namespace QEL { namespace DB {

using Torvi::DB::Adapters::SQLite::Connection;

struct Consultas::Conexao {
    explicit Conexao(const std::string& path) : connection(path, Connection::Mode::read_only), mapper(connection) {}
    Connection connection;
    ORMapper<Connection> mapper;
};

Consultas::Consultas(const std::string& path, std::size_t conexoes) {
    if (conexoes == 0) throw std::invalid_argument("Consultas: nenhuma conexao");
    Torvi::thread_priority_restorable();
    for (std::size_t i = 0; i < conexoes; ++i) {
        conexoes_.push_back(std::make_unique<Conexao>(path));
        livres_.push_back(conexoes_.back().get());
    }
}

Consultas::~Consultas() = default;

Consultas::Emprestimo Consultas::emprestar() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting also while pausado_ is set lets a pending sem_emprestimos collect every connection
    // without new leases taking them first.
    devolvida_.wait(lock, [this] { return !livres_.empty() && !pausado_; });
    Conexao* conexao = livres_.back();
    livres_.pop_back();
    return Emprestimo(*this, conexao);
}

void Consultas::devolver(Conexao* conexao) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        livres_.push_back(conexao);
    }
    // Leases and a pause wait on the same condition.
    devolvida_.notify_all();
}

void Consultas::sem_emprestimos(const std::function<void()>& acao) {
    std::unique_lock<std::mutex> lock(mutex_);
    devolvida_.wait(lock, [this] { return !pausado_; });
    pausado_ = true;
    // Once pausado_ is set no new lease starts, so this wait ends when the last lent connection
    // comes back.
    devolvida_.wait(lock, [this] { return livres_.size() == conexoes_.size(); });
    lock.unlock();
    // Retomar clears the pause and wakes the waiters in its destructor, so leases resume even when
    // acao throws.
    struct Retomar {
        Consultas& consultas;
        ~Retomar() {
            {
                std::lock_guard<std::mutex> lock(consultas.mutex_);
                consultas.pausado_ = false;
            }
            consultas.devolvida_.notify_all();
        }
    } retomar{*this};
    acao();
}

void Consultas::set_statement_observer(const std::function<void(const std::string& sql)>& observer) {
    for (auto& conexao : conexoes_) conexao->mapper.set_statement_observer(observer);
}

Consultas::Emprestimo::Emprestimo(Consultas& consultas, Conexao* conexao)
    : consultas_(consultas), conexao_(conexao), prioridade_(none_) {
    if (!Torvi::thread_priority_restorable()) return;
    const int atual = Torvi::thread_niceness();
    // The priority is only ever lowered: a thread already at 10 or above, say 15, is left alone,
    // and prioridade_ stays none_ unless the change succeeded, so the destructor restores only
    // what was changed here.
    if (atual < niceness && Torvi::set_thread_niceness(niceness)) prioridade_ = atual;
}

Consultas::Emprestimo::~Emprestimo() {
    // A lease that was moved from holds no connection and returns nothing.
    if (!conexao_) return;
    if (prioridade_ != none_) Torvi::set_thread_niceness(prioridade_);
    consultas_.devolver(conexao_);
}

BasicORMapper& Consultas::Emprestimo::operator*() const { return conexao_->mapper; }

}} // namespace QEL::DB
