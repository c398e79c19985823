// Load generator for SNMP agents: keeps WINDOW GET requests for sysName.0
// in flight against HOST:PORT for SECONDS and prints the answered requests
// per second and the latency percentiles. The same program loads our agent
// and net-snmp's snmpd in bench/snmp_throughput.sh.
//
//   snmp_load HOST PORT SECONDS [WINDOW] [COMMUNITY] [VERSION]
//
// One line of output: "<req/s> <median us> <p90 us> <p99 us> <max us> <lost>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "torvi/snmp/data.hpp"
#include "torvi/snmp/message.hpp"

namespace {

using namespace Torvi::SNMP;
using Clock = std::chrono::steady_clock;

// The request-id of a response with error-status 0, or 0.
std::uint32_t answered_id(const std::uint8_t* bytes, std::size_t n) {
    auto tree = Data::parse(bytes, n);
    if (!tree) return 0;
    auto message = tree->as_complex();
    auto pdu = message ? message->complex_at(2) : nullptr;
    if (!pdu || pdu->tag() != Tag::get_response) return 0;
    auto id = pdu->integer_at(0);
    auto status = pdu->integer_at(1);
    if (!id || !status || status->value() != 0) return 0;
    return static_cast<std::uint32_t>(id->value());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "uso: %s HOST PORTA SEGUNDOS [JANELA] [COMUNIDADE] [VERSAO]\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int window = argc > 4 ? std::atoi(argv[4]) : 8;
    const std::string community = argc > 5 ? argv[5] : "public";
    const long version = argc > 6 ? std::atol(argv[6]) : 1;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 || fd < 0) {
        std::fprintf(stderr, "snmp_load: endereco invalido: %s\n", host.c_str());
        return 2;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("snmp_load: connect");
        return 1;
    }

    // Ids stay on four bytes, so every request has the same size.
    std::uint32_t next_id = 0x01000000;
    std::unordered_map<std::uint32_t, Clock::time_point> in_flight;
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    long lost = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto give_up = std::chrono::milliseconds(1000);
    std::vector<std::uint8_t> buffer(65536);

    auto send_one = [&] {
        const std::uint32_t id = next_id++;
        const Bytes request = build_request(version, community, id, Tag::get_request, {"1.3.6.1.2.1.1.5.0"});
        // Timed from just before the send, so the latency includes the
        // kernel's delivery to the agent.
        const auto sent = Clock::now();
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()))
            in_flight.emplace(id, sent);
    };

    while (Clock::now() < end) {
        while (static_cast<int>(in_flight.size()) < window) send_one();
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            const auto now = Clock::now();
            auto it = in_flight.find(answered_id(buffer.data(), static_cast<std::size_t>(n)));
            if (it == in_flight.end()) continue;
            latencies.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
            in_flight.erase(it);
        }
        // Requests unanswered for a second count as lost and free their slot.
        const auto now = Clock::now();
        for (auto it = in_flight.begin(); it != in_flight.end();) {
            if (now - it->second > give_up) {
                ++lost;
                it = in_flight.erase(it);
            } else {
                ++it;
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    if (latencies.empty()) {
        std::fprintf(stderr, "snmp_load: nenhuma resposta de %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))]; };
    std::printf("%.0f %.0f %.0f %.0f %.0f %ld\n", latencies.size() / elapsed, pct(0.5), pct(0.9), pct(0.99),
                latencies.back(), lost);
    return 0;
}
