// What running a tool through our runner costs next to a plain shell loop:
// 100 tiny runs, and one run that prints 200 MB. The "ratio" counter is our
// time over the shell's for the same work (1.0 = no overhead). The shell
// throws the 200 MB away while the runner keeps all of it in memory, so that
// ratio is mostly the cost of faulting in 200 MB of fresh pages.

#include "core/tools/tool_runner.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using qb::tools::run_tool_cancellable;
using qb::tools::run_tool_output;
using qb::tools::ToolCommand;

double seconds_of(const char* shell_script) {
    auto start = std::chrono::steady_clock::now();
    std::string command = std::string("sh -c '") + shell_script + "'";
    if (std::system(command.c_str()) != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_ratio(benchmark::State& state, double ours_per_iteration, double baseline) {
    state.counters["ratio"] = baseline > 0 ? ours_per_iteration / baseline : 0;
}

void BM_hundred_tiny_runs(benchmark::State& state) {
    const double baseline = seconds_of("i=0; while [ $i -lt 100 ]; do /bin/true; i=$((i+1)); done");
    const ToolCommand command{.program = "/bin/true"};
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            auto output = state.range(0) == 0
                              ? run_tool_output(command)
                              : run_tool_cancellable(command, qb::support::Cancel::when([] { return false; }));
            benchmark::DoNotOptimize(output);
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report_ratio(state, total / static_cast<double>(state.iterations()), baseline);
}
BENCHMARK(BM_hundred_tiny_runs)->Arg(0)->Arg(1)->ArgName("cancellable")->Unit(benchmark::kMillisecond);

void BM_one_run_printing_200_MB(benchmark::State& state) {
    const double baseline = seconds_of("head -c 200000000 /dev/zero | cat > /dev/null");
    const ToolCommand command{.program = "/usr/bin/head", .args = {"-c", "200000000", "/dev/zero"}};
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto output = state.range(0) == 0
                          ? run_tool_output(command)
                          : run_tool_cancellable(command, qb::support::Cancel::when([] { return false; }));
        benchmark::DoNotOptimize(output);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report_ratio(state, total / static_cast<double>(state.iterations()), baseline);
}
BENCHMARK(BM_one_run_printing_200_MB)->Arg(0)->Arg(1)->ArgName("cancellable")->Unit(benchmark::kMillisecond);

// The tiny runs again from a process holding as much memory as the
// application does with its page open (a few hundred MB, touched, on a few
// threads): what starting a tool costs should not grow with our size.
void BM_hundred_tiny_runs_from_a_large_process(benchmark::State& state) {
    const double baseline = seconds_of("i=0; while [ $i -lt 100 ]; do /bin/true; i=$((i+1)); done");
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<char> held(bytes);
    for (std::size_t at = 0; at < bytes; at += 4096) held[at] = 1;
    benchmark::DoNotOptimize(held.data());
    const ToolCommand command{.program = "/bin/true"};
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            auto output = run_tool_output(command);
            benchmark::DoNotOptimize(output);
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report_ratio(state, total / static_cast<double>(state.iterations()), baseline);
}
BENCHMARK(BM_hundred_tiny_runs_from_a_large_process)->Arg(512)->ArgName("held_MB")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
