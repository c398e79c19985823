#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace qeltest {

// Runs `ip -batch` with `comandos` (each an ip command without the leading
// "ip"), in the test's own network namespace or, when `ns` is given
// ("/proc/PID/ns/net"), in that one; no shell. Throws with ip's output when
// a command fails (ip stops at the first that does).
void ip(const std::vector<std::string>& comandos, const std::string& ns = "");

// Another computer for the test: a network namespace of its own (with the
// loopback up), held by a sleeping process for the host's lifetime.
class Hospedeiro {
public:
    Hospedeiro();
    const std::string& ns() const { return ns_; }  // "/proc/PID/ns/net"
    pid_t pid() const { return holder_->pid(); }

private:
    std::unique_ptr<Process> holder_;
    std::string ns_;
};

// One broadcast segment (a bridge) in the test's own network namespace,
// where the test plays the server: the bridge carries the server's address,
// and each host joins through a veth pair.
class Segmento {
public:
    // `ponte`: bridge name; `endereco`: the server's address with prefix,
    // e.g. "10.77.0.1/24".
    Segmento(std::string ponte, const std::string& endereco);
    // A new interface `interface` in the host with the address (with
    // prefix), linked to the bridge; its broadcast address is derived.
    void ligar(const Hospedeiro& host, const std::string& interface, const std::string& endereco);

private:
    std::string ponte_;
    int portas_ = 0;
};

// Makes every address of `rede` (with prefix) silently unreachable from the
// test's namespace: packets go out through an interface whose far end has
// no address and drops them, without any neighbour lookup to fail fast.
void rota_muda(const std::string& rede);

} // namespace qeltest
