#include "qel/db/mapper/consultas.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "qel/db/mapper/or_mapper.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

namespace QEL { namespace DB {

using Torvi::DB::Adapters::SQLite::Connection;

namespace {

id_t esta_thread() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// Whether a thread of this process may be given its priority back after
// it was lowered; tried once, on a thread of its own that then ends.
bool prioridade_restauravel() {
    static const bool pode = [] {
        bool ok = false;
        std::thread([&ok] {
            const id_t tid = esta_thread();
            errno = 0;
            const int atual = ::getpriority(PRIO_PROCESS, tid);
            if (errno != 0 || ::setpriority(PRIO_PROCESS, tid, atual + 1) != 0) return;
            ok = ::setpriority(PRIO_PROCESS, tid, atual) == 0;
        }).join();
        return ok;
    }();
    return pode;
}

} // namespace

struct Consultas::Conexao {
    explicit Conexao(const std::string& path) : connection(path, Connection::Mode::read_only), mapper(connection) {}
    Connection connection;
    ORMapper<Connection> mapper;
};

Consultas::Consultas(const std::string& path, std::size_t conexoes) {
    if (conexoes == 0) throw std::invalid_argument("Consultas: nenhuma conexao");
    prioridade_restauravel();
    for (std::size_t i = 0; i < conexoes; ++i) {
        conexoes_.push_back(std::make_unique<Conexao>(path));
        livres_.push_back(conexoes_.back().get());
    }
}

Consultas::~Consultas() = default;

Consultas::Emprestimo Consultas::emprestar() {
    std::unique_lock<std::mutex> lock(mutex_);
    devolvida_.wait(lock, [this] { return !livres_.empty(); });
    Conexao* conexao = livres_.back();
    livres_.pop_back();
    return Emprestimo(*this, conexao);
}

void Consultas::devolver(Conexao* conexao) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        livres_.push_back(conexao);
    }
    devolvida_.notify_one();
}

void Consultas::set_statement_observer(const std::function<void(const std::string& sql)>& observer) {
    for (auto& conexao : conexoes_) conexao->mapper.set_statement_observer(observer);
}

Consultas::Emprestimo::Emprestimo(Consultas& consultas, Conexao* conexao)
    : consultas_(consultas), conexao_(conexao), prioridade_(none_) {
    if (!prioridade_restauravel()) return;
    errno = 0;
    const int atual = ::getpriority(PRIO_PROCESS, esta_thread());
    if (errno == 0 && atual < niceness && ::setpriority(PRIO_PROCESS, esta_thread(), niceness) == 0)
        prioridade_ = atual;
}

Consultas::Emprestimo::~Emprestimo() {
    if (!conexao_) return;
    if (prioridade_ != none_) ::setpriority(PRIO_PROCESS, esta_thread(), prioridade_);
    consultas_.devolver(conexao_);
}

BasicORMapper& Consultas::Emprestimo::operator*() const { return conexao_->mapper; }

}} // namespace QEL::DB
