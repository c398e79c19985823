// Fan-out of the shutdown requests: the real server with many registered
// clients, from the moment the last byte of a low-battery frame is written
// into the server's serial line (a pseudo-terminal this program plays the
// UPS on) until each reachable client has received its "GET /desligar".
//
// The clients are addresses of this network namespace: the reachable ones
// are loopback addresses (127.0.x.y) answered by one responder of this
// program on port 15628 of every local address; the unreachable ones are
// routed into an interface whose far end drops everything, so their
// connections time out after the server's 3 s. The unreachable ones are
// registered first, the worst order for a pool that takes jobs first in,
// first out. Each round is then cancelled ("Bateria OK", "GET
// /naoDesligar") and waits until every job has logged, so rounds do not
// overlap. For comparison, the same rounds with no unreachable client.
//
// Rows reported, over the rounds (milliseconds after the last byte):
//   first reachable   the earliest request to arrive
//   last reachable    the latest reachable request: the figure of the goal
//   late reachable    reachable requests that arrived after the first
//                     unreachable attempt could have timed out (3 s): any
//                     would mean a reachable client waited on a silent one
//
// Needs root and a network namespace of its own (it adds routes and the
// server binds its fixed ports); run it through tests/netns-run:
//   tests/netns-run build/bench/bench_client_fanout [rounds] [clients] [unreachable %]
#include "support/pty_ups.hpp"
#include "support/temp_dir.hpp"
#include "support/ups_de_teste.hpp"
#include "torvi/db/adapters/sqlite/connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <any>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using qeltest::Clock;
using qeltest::PtyUps;
using QEL::UPS::Protocol::Bytes;
using Connection = Torvi::DB::Adapters::SQLite::Connection;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

void sh(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// ---- The clients' side: one responder on every local address ------------------

class Responder {
public:
    struct Request {
        std::string address; // the local address the server connected to
        std::string target;
        Clock::time_point at; // when the request's head had arrived
    };

    Responder()
    {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(tcp::endpoint(tcp::v4(), 15628));
        acceptor_.listen(asio::socket_base::max_listen_connections);
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Responder()
    {
        io_.stop();
        thread_.join();
    }

    std::vector<Request> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(requests_);
    }

    std::size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::count_if(requests_.begin(), requests_.end(),
                             [&](const Request& r) { return r.target.rfind(prefix, 0) == 0; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

private:
    struct Session {
        explicit Session(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        asio::streambuf buffer;
    };

    void accept()
    {
        auto session = std::make_shared<Session>(io_);
        acceptor_.async_accept(session->socket, [this, session](const boost::system::error_code& error) {
            if (!error)
                read(session);
            accept();
        });
    }

    void read(const std::shared_ptr<Session>& session)
    {
        asio::async_read_until(session->socket, session->buffer, "\r\n\r\n",
                               [this, session](const boost::system::error_code& error, std::size_t) {
                                   if (error)
                                       return;
                                   const auto at = Clock::now();
                                   std::istream in(&session->buffer);
                                   std::string method, target;
                                   in >> method >> target;
                                   boost::system::error_code ec;
                                   const auto local = session->socket.local_endpoint(ec);
                                   {
                                       std::lock_guard<std::mutex> lock(mutex_);
                                       requests_.push_back({local.address().to_string(), target, at});
                                   }
                                   static const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                                   asio::async_write(session->socket, asio::buffer(reply),
                                                     [session](const boost::system::error_code&, std::size_t) {
                                                         boost::system::error_code ignored;
                                                         session->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                                     });
                               });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// ---- The server ----------------------------------------------------------------

class Server {
public:
    Server(const qeltest::TempDir& dir, const std::string& port)
        : data_(dir.file("data")), err_(dir.file("server.err"))
    {
        sh("mkdir -p '" + data_ + "'");
        std::ofstream(data_ + "/qelupsserver.cfg") << "[com]\nporta = " << port << "\n";
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("QELUPS_DATA_DIR", data_.c_str(), 1);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            ::execl(QELUPSSERVER_BIN, "qelupsserver", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    ~Server()
    {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }

    std::string database() const { return data_ + "/qelupsserver.dat"; }
    std::string err() const
    {
        std::ifstream in(err_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int scalar(const std::string& sql) const
    {
        try {
            Connection db(database());
            auto st = db.create_statement(sql);
            if (!st.step())
                return 0;
            const auto& v = st.columns()[std::size_t{0}].value;
            return v.has_value() ? std::any_cast<int>(v) : 0;
        } catch (const std::exception&) {
            return -1; // not created yet
        }
    }

    void wait(const std::string& sql, int at_least, Clock::duration timeout, const std::string& what) const
    {
        const auto deadline = Clock::now() + timeout;
        while (scalar(sql) < at_least) {
            if (Clock::now() > deadline)
                throw std::runtime_error("timed out waiting for " + what + "\n" + err());
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    std::string data_;
    std::string err_;
    pid_t pid_ = -1;
};

// ---- Figures ------------------------------------------------------------------

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Series {
    std::vector<double> first, last;
    int late = 0;
};

// Keeps the line fed with readings so the server never sees a silent UPS;
// the state is changed with set(), which writes the changed frame at once
// and returns the time of its last byte.
class Feeder {
public:
    explicit Feeder(PtyUps& ups) : ups_(ups)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ups_.send_frame(frame());
                }
                std::this_thread::sleep_for(300ms);
            }
        });
    }

    ~Feeder()
    {
        stop_ = true;
        thread_.join();
    }

    Clock::time_point set(bool rede_em_falha, bool bateria_baixa)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rede_em_falha_ = rede_em_falha;
        bateria_baixa_ = bateria_baixa;
        return ups_.send_frame(frame(), false);
    }

private:
    Bytes frame() const { return qeltest::frame(qeltest::dados20_rede(rede_em_falha_, bateria_baixa_)); }

    PtyUps& ups_;
    std::mutex mutex_;
    bool rede_em_falha_ = false;
    bool bateria_baixa_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void register_clients(const Server& server, int reachable, int unreachable)
{
    Connection db(server.database());
    std::ostringstream sql;
    sql << "BEGIN; DELETE FROM cliente; DELETE FROM log;";
    // Silent clients first: the worst order for first-in, first-out jobs.
    for (int i = 0; i < unreachable; ++i)
        sql << "INSERT INTO cliente (ip, acao_cliente) VALUES ('10.250." << i / 250 << "." << 1 + i % 250 << "', 0);";
    for (int i = 0; i < reachable; ++i)
        sql << "INSERT INTO cliente (ip, acao_cliente) VALUES ('127.0." << 1 + i / 250 << "." << 1 + i % 250
            << "', 0);";
    sql << "COMMIT;";
    db.execute(sql.str());
}

Series run_rounds(int rounds, int reachable, int unreachable, const Server& server, Feeder& feeder,
                  Responder& responder)
{
    register_clients(server, reachable, unreachable);
    const int total = reachable + unreachable;
    Series series;
    int logged = 0;
    for (int round = 0; round < rounds; ++round) {
        responder.clear();
        const Clock::time_point t0 = feeder.set(true, true);
        const auto deadline = Clock::now() + 30s;
        while (responder.count("/desligar") < static_cast<std::size_t>(reachable)) {
            if (Clock::now() > deadline)
                throw std::runtime_error("only " + std::to_string(responder.count("/desligar")) + " of " +
                                 std::to_string(reachable) + " reachable clients were asked within 30 s\n" +
                                 server.err());
            std::this_thread::sleep_for(1ms);
        }
        const auto requests = responder.take();
        Clock::time_point first = requests.front().at, last = requests.front().at;
        std::set<std::string> distinct;
        for (const auto& r : requests) {
            first = std::min(first, r.at);
            last = std::max(last, r.at);
            distinct.insert(r.address);
            if (unreachable > 0 && r.at - t0 > 3s)
                ++series.late;
        }
        if (distinct.size() != static_cast<std::size_t>(reachable))
            throw std::runtime_error("requests reached " + std::to_string(distinct.size()) + " distinct addresses");
        series.first.push_back(ms(first - t0));
        series.last.push_back(ms(last - t0));
        // Every job has logged (the silent ones after their 3 s) before the
        // cancel, and again after it, so rounds never overlap.
        logged += total;
        server.wait("SELECT COUNT(*) FROM log", logged, 60s, "the shutdown jobs' log rows");
        feeder.set(true, false);
        logged += total;
        server.wait("SELECT COUNT(*) FROM log", logged, 60s, "the cancel jobs' log rows");
        responder.clear();
    }
    return series;
}

void print_row(const char* name, const std::vector<double>& v)
{
    std::printf("  %-34s %9.1f %9.1f %9.1f %9.1f\n", name, percentile(v, 0.5), percentile(v, 0.9),
                percentile(v, 0.99), percentile(v, 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 500;
    const int percent = argc > 3 ? std::atoi(argv[3]) : 10;
    const int unreachable = clients * percent / 100;
    const int reachable = clients - unreachable;
    if (rounds < 1 || reachable < 1 || reachable > 250 * 250 || unreachable > 250 * 250) {
        std::fprintf(stderr, "usage: bench_client_fanout [rounds] [clients] [unreachable percent]\n");
        return 1;
    }
    try {
        // Silent addresses: out through an interface whose far end has no
        // address and drops everything, with no neighbour lookup to fail.
        sh("ip link add name fanout0 type veth peer name fanout1");
        sh("ip link set fanout0 arp off up && ip link set fanout1 up");
        sh("ip route add 10.250.0.0/16 dev fanout0");

        qeltest::TempDir dir;
        Responder responder;
        PtyUps ups;
        ups.answer_probes(20, qeltest::Resposta20().payload());
        Server server(dir, ups.slave_path());
        server.wait("SELECT COUNT(*) FROM evento WHERE tipo = 2", 1, 30s, "the identification of the UPS");
        Feeder feeder(ups);
        server.wait("SELECT COUNT(*) FROM evento WHERE tipo = 0", 1, 30s, "the first reading");
        feeder.set(true, false);
        server.wait("SELECT COUNT(*) FROM evento WHERE tipo = 6", 1, 30s, "the mains failure");

        std::printf("bench_client_fanout: %d rounds, %d clients (%d reachable on loopback, %d silent, "
                    "registered first)\n",
                    rounds, clients, reachable, unreachable);
        const Series with = run_rounds(rounds, reachable, unreachable, server, feeder, responder);
        const Series without = run_rounds(rounds, reachable, 0, server, feeder, responder);

        std::printf("\n  after the frame's last byte (ms)        median       p90       p99       max\n");
        print_row(("last reachable, " + std::to_string(unreachable) + " silent").c_str(), with.last);
        print_row(("first reachable, " + std::to_string(unreachable) + " silent").c_str(), with.first);
        print_row("last reachable, none silent", without.last);
        print_row("first reachable, none silent", without.first);
        std::printf("\n  reachable requests later than 3 s with silent clients: %d of %d\n", with.late,
                    rounds * reachable);
        const bool goal = percentile(with.last, 1.0) < 5000.0 && with.late == 0;
        std::printf("  goal (every round's last reachable under 5 s, none late): %s\n", goal ? "met" : "NOT met");
        return goal ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_client_fanout: %s\n", e.what());
        return 1;
    }
}
