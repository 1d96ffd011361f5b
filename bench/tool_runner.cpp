// What running a tool through our runner costs next to a plain shell loop:
// 100 tiny runs, and one run that prints 200 MB. Each iteration is a pair,
// our runs and the shell's (a whole `sh -c` process), and which goes first
// alternates; "ours_ms" and "bare_ms" are medians (with _min and _max), and
// "ratio" the median, least and most of each pair's ours over the shell's
// for the same work (1.0 = no overhead). The shell throws the 200 MB away
// while the runner keeps all of it in memory, so that ratio is mostly the
// cost of faulting in 200 MB of fresh pages. A quick run (QB_BENCH_QUICK=1)
// takes three pairs of each.

#include "core/tools/tool_runner.h"

#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"

namespace {

using qb::tools::run_tool_cancellable;
using qb::tools::run_tool_output;
using qb::tools::ToolCommand;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Our work and the shell script's in alternated pairs, one pair an
// iteration, with the figures of every pair.
void run_pairs(benchmark::State& state, const std::function<void()>& ours, const char* shell_script) {
    const qb::bench::BareRun bare{.argv = {"/bin/sh", "-c", shell_script}};
    qb::bench::Pairs pairs;
    int pair = 0;
    for (auto _ : state) {
        double mine = 0, theirs = 0;
        qb::bench::in_turn(
            pair++, [&] { return (mine = seconds_of(ours)) >= 0; },
            [&] { return (theirs = seconds_of([&] { (void)qb::bench::run_bare({bare}, 1); })) >= 0; });
        pairs.add(mine, theirs);
    }
    pairs.report_to(state, "ours_ms", "bare_ms");
}

constexpr const char* hundred_true = "i=0; while [ $i -lt 100 ]; do /bin/true; i=$((i+1)); done";

void BM_hundred_tiny_runs(benchmark::State& state) {
    const ToolCommand command{.program = "/bin/true"};
    run_pairs(
        state,
        [&] {
            for (int i = 0; i < 100; ++i) {
                auto output = state.range(0) == 0
                                  ? run_tool_output(command)
                                  : run_tool_cancellable(command, qb::support::Cancel::when([] { return false; }));
                benchmark::DoNotOptimize(output);
            }
        },
        hundred_true);
}
BENCHMARK(BM_hundred_tiny_runs)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cancellable")
    ->Apply(qb::bench::quick_pairs<3>)
    ->Unit(benchmark::kMillisecond);

void BM_one_run_printing_200_MB(benchmark::State& state) {
    const ToolCommand command{.program = "/usr/bin/head", .args = {"-c", "200000000", "/dev/zero"}};
    run_pairs(
        state,
        [&] {
            auto output = state.range(0) == 0
                              ? run_tool_output(command)
                              : run_tool_cancellable(command, qb::support::Cancel::when([] { return false; }));
            benchmark::DoNotOptimize(output);
        },
        "head -c 200000000 /dev/zero | cat > /dev/null");
}
BENCHMARK(BM_one_run_printing_200_MB)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cancellable")
    ->Apply(qb::bench::quick_pairs<3>)
    ->Unit(benchmark::kMillisecond);

// The tiny runs again from a process holding as much memory as the
// application does with its page open (a few hundred MB, touched, on a few
// threads): what starting a tool costs should not grow with our size.
void BM_hundred_tiny_runs_from_a_large_process(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<char> held(bytes);
    for (std::size_t at = 0; at < bytes; at += 4096) held[at] = 1;
    benchmark::DoNotOptimize(held.data());
    const ToolCommand command{.program = "/bin/true"};
    run_pairs(
        state,
        [&] {
            for (int i = 0; i < 100; ++i) {
                auto output = run_tool_output(command);
                benchmark::DoNotOptimize(output);
            }
        },
        hundred_true);
}
BENCHMARK(BM_hundred_tiny_runs_from_a_large_process)
    ->Arg(512)
    ->ArgName("held_MB")
    ->Apply(qb::bench::quick_pairs<3>)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
