#pragma once
#include <atomic>
#include <cstdint>

namespace Torvi {

// Outgoing messages or requests of one kind since the program started: how
// many were delivered and how many failed for good (a failure that will be
// tried again is not counted until its last attempt). Any thread; the two
// figures of a snapshot are read one after the other, never torn.
class ContagemEnvios {
public:
    struct Retrato {
        std::uint64_t enviados = 0;
        std::uint64_t falhas = 0;
    };

    void enviado(std::uint64_t n = 1) { enviados_.fetch_add(n, std::memory_order_relaxed); }
    void falhou(std::uint64_t n = 1) { falhas_.fetch_add(n, std::memory_order_relaxed); }

    Retrato retrato() const {
        return {enviados_.load(std::memory_order_relaxed), falhas_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::uint64_t> enviados_{0};
    std::atomic<std::uint64_t> falhas_{0};
};

} // namespace Torvi
