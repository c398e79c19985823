#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QEL { namespace DB {

class BasicORMapper;

// Read-only connections to the database file, each with its own mapper,
// lent to the web pages one page (or one export slice) at a time.
//
// The server's one read-write connection serialises every statement on its
// mutex, and the UPS link stores readings and events through it; a page
// that reads a year of history on it would hold up the storing of a power
// failure for as long. On connections of their own, with the database in
// write-ahead-log mode, the pages' queries neither wait for nor block that
// writer. Deletes and every other write stay on the writer's mapper.
//
// Lock order: a lease may wait for another page to give its connection
// back, so nobody asks for one while holding the controller's mutex (copy
// what the page needs from the current device, let the device go, then
// read).
//
// Priority: a query of a year of history keeps a core busy for a tenth of
// a second or more, and a machine of two cores has few to spare. While it
// holds a lease, a thread runs at the lower priority `niceness`, so the UPS
// link's thread gets a core as soon as it wakes; it gets its own priority
// back with the lease, before it may take any lock the link needs (a
// thread holding such a lock at low priority would make the link wait for
// it). Where the process may not raise a thread's priority again (not root
// and no RLIMIT_NICE for it), priorities are left alone.
class Consultas {
public:
    // Opens `conexoes` read-only connections to an existing database file.
    Consultas(const std::string& path, std::size_t conexoes);
    ~Consultas();
    Consultas(const Consultas&) = delete;
    Consultas& operator=(const Consultas&) = delete;

    class Emprestimo;
    // A free connection's mapper, waiting while all are lent.
    Emprestimo emprestar();

    std::size_t tamanho() const { return conexoes_.size(); }

    // The nice value of a thread while it holds a lease.
    static constexpr int niceness = 10;

    // Runs `acao` while no connection is lent: waits for every lease to come
    // back, and leases asked for meanwhile wait until `acao` has returned.
    // Never called by a thread that holds a lease (it would wait for
    // itself).
    void sem_emprestimos(const std::function<void()>& acao);

    // For diagnostics and tests: sees the text of every statement of every
    // connection just before it is prepared. Set it before the pool is
    // shared between threads.
    void set_statement_observer(const std::function<void(const std::string& sql)>& observer);

private:
    struct Conexao;
    void devolver(Conexao* conexao);

    std::vector<std::unique_ptr<Conexao>> conexoes_;
    std::vector<Conexao*> livres_;
    bool pausado_ = false;  // sem_emprestimos() is waiting or running
    std::mutex mutex_;
    std::condition_variable devolvida_;
};

// One lent connection; it goes back to the pool with the lease.
class Consultas::Emprestimo {
public:
    Emprestimo(Emprestimo&& outro) noexcept
        : consultas_(outro.consultas_), conexao_(outro.conexao_), prioridade_(outro.prioridade_) {
        outro.conexao_ = nullptr;
    }
    Emprestimo& operator=(Emprestimo&&) = delete;
    ~Emprestimo();

    BasicORMapper& operator*() const;
    BasicORMapper* operator->() const { return &**this; }

private:
    friend class Consultas;
    Emprestimo(Consultas& consultas, Conexao* conexao);

    Consultas& consultas_;
    Conexao* conexao_;
    int prioridade_;  // the thread's nice value before the lease; none_ when left alone
    static constexpr int none_ = 1000;
};

}} // namespace QEL::DB
