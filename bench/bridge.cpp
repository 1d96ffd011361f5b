// The loopback bridge's cost per call: one `core_version` round trip from a
// WebSocket client (p50 and p99 over many calls), and 100 calls sent at once
// until the last answer is in.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_bridge.h"

namespace {

using namespace qb;

using bench::Bridge;
using bench::percentile;

void core_version_round_trip(benchmark::State& state) {
    Bridge bridge;
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto answer = bridge.client->call("core_version");
        auto end = std::chrono::steady_clock::now();
        if (!answer.ok) state.SkipWithError("core_version was not answered");
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(core_version_round_trip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void hundred_parallel_calls(benchmark::State& state) {
    Bridge bridge;
    for (auto _ : state) {
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < 100; ++i) ids.push_back(bridge.client->send_call("core_version"));
        for (auto id : ids) {
            if (!bridge.client->wait_answer(id).ok) state.SkipWithError("a call was not answered");
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(hundred_parallel_calls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
