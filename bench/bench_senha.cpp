// One password check at the stored iteration count: the derivation the
// server runs for a login and for the factory-password notice, against
// OpenSSL's own PKCS5_PBKDF2_HMAC on the same password, salt and count.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "qel/db/senha.hpp"

namespace {

void BM_VerificarSenha(benchmark::State& state) {
    const std::string hash = QEL::DB::Senha::gerar_hash("tulpo");
    for (auto _ : state) benchmark::DoNotOptimize(QEL::DB::Senha::verificar(hash, "tulpo"));
}
BENCHMARK(BM_VerificarSenha)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2DoOpenSsl(benchmark::State& state) {
    const std::string senha = "tulpo";
    const std::vector<unsigned char> sal(16, 7);
    std::vector<unsigned char> chave(32);
    for (auto _ : state)
        benchmark::DoNotOptimize(PKCS5_PBKDF2_HMAC(senha.data(), static_cast<int>(senha.size()), sal.data(),
                                                   static_cast<int>(sal.size()), 100000, EVP_sha256(),
                                                   static_cast<int>(chave.size()), chave.data()));
}
BENCHMARK(BM_Pbkdf2DoOpenSsl)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
