#pragma once
// A deterministic fuzz loop for the parsers that take outside input: a fixed
// seed, a small corpus of valid inputs per parser, mutations of them (bit
// flips, interesting bytes, inserts, deletes, splices, length fields set to
// boundary values, truncation) and a fixed number of iterations. Built with
// the sanitizers (QELUPS_SANITIZE) a read outside a buffer or undefined
// behaviour stops the run; the driver's own checks stop it too. The input
// that failed is printed in hex and written to "<name>-falha.bin" in the
// working directory, and the same program replays it:
//
//   fuzz_x                       the loop, with its default count and seed
//   fuzz_x --iteracoes N --semente S
//   fuzz_x --repetir FILE        one input from a file
//   fuzz_x --repetir-hex "ff 05 44 49 fe"
//
// No libFuzzer: the loop needs nothing but the compiler.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// A broken invariant of the parser under test.
class Falha : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#define FUZZ_CHECK(cond)                                                                                \
    do {                                                                                                \
        if (!(cond)) throw ::fuzz::Falha(std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond); \
    } while (0)

// The loop's random source: seeded, so a run repeats exactly.
class Gerador {
public:
    explicit Gerador(std::uint64_t semente) : rng_(semente) {}
    // Uniform in [0, n); 0 when n is 0.
    std::size_t abaixo(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
    bool chance(unsigned em) { return abaixo(em) == 0; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }
    std::uint64_t u64() { return rng_(); }
    Bytes bytes(std::size_t n);
    template <typename T>
    const T& um(const std::vector<T>& v) { return v[abaixo(v.size())]; }

private:
    std::mt19937_64 rng_;
};

// One parser under test.
struct Alvo {
    std::string nome;
    // Iterations of a run unless --iteracoes says otherwise; chosen so every
    // sanitizer-built driver runs in a few seconds.
    std::size_t iteracoes = 20000;
    // Mutated inputs are cut to this size.
    std::size_t tamanho_maximo = 1024;
    // Valid inputs the mutations start from.
    std::vector<Bytes> corpus;
    // Byte strings that mean something to the parser (separators, escapes,
    // command bytes), inserted or written over the input by one mutation.
    std::vector<Bytes> dicionario;
    // Runs the parser on one input and checks what it can; throws Falha on a
    // broken invariant. Exceptions the parser documents are caught inside;
    // any other that escapes fails the run.
    std::function<void(const Bytes&)> executar;
    // Optional: builds a valid input from scratch (structure-aware), given
    // to executar as it is in part of the iterations, so invariants such as
    // decode(encode(x)) == x see many shapes, not only the corpus.
    std::function<Bytes(Gerador&)> gerar;
};

// Applies 1 to 8 random mutations to `entrada`; `outros` feeds splices.
Bytes mutar(Gerador& g, Bytes entrada, const std::vector<Bytes>& outros, const std::vector<Bytes>& dicionario,
            std::size_t tamanho_maximo);

// The driver's main(): parses the options above and runs or replays.
int principal(int argc, char** argv, const Alvo& alvo);

// The reference reading of a decimal int the parsers' results are compared
// with: an optional sign ("-", and "+" when `mais` allows it), then digits
// only, within int. False for anything else.
bool inteiro_decimal(const std::string& texto, bool mais, int& valor);

// Text as bytes, for corpora and dictionaries.
Bytes b(const std::string& texto);
// "ff 05 44" (blanks optional) as bytes; throws std::invalid_argument.
Bytes de_hex(const std::string& texto);
std::string em_hex(const Bytes& bytes);

} // namespace fuzz
