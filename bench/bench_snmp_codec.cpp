// BER decode of a GET request as snmpget sends it, and encode of the answer.
#include <benchmark/benchmark.h>

#include "torvi/snmp/data.hpp"
#include "torvi/snmp/message.hpp"

namespace {

using namespace Torvi::SNMP;

// snmpget -v2c -c public sysName.0, as captured from net-snmp 5.9.3.
const Bytes request = {0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0,
                       0x1C, 0x02, 0x04, 0x47, 0x13, 0x78, 0xE5, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30,
                       0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};

void BM_ParseGetRequest(benchmark::State& state) {
    for (auto _ : state) {
        GetRequest r;
        bool ok = r.parse(request);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}
BENCHMARK(BM_ParseGetRequest);

void BM_BuildGetResponse(benchmark::State& state) {
    GetRequest r;
    r.parse(request);
    const auto value = std::make_shared<String>("NobreakQEL");
    for (auto _ : state) {
        GetResponse response(r.version(), r.community(), r.request_id());
        response.add_binding(r.oid(), value);
        Bytes bytes = response.build();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_BuildGetResponse);

} // namespace

BENCHMARK_MAIN();
