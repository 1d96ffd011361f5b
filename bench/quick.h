#pragma once
// The test command (scripts/test) runs a few benchmarks once each with
// QB_BENCH_QUICK set, to print their ratios against the bare tools in a few
// seconds; run by hand, without it, they measure over their full count.

#include <cstdlib>

#include <benchmark/benchmark.h>

namespace qb::bench {

inline bool quick_run() {
    const char* quick = std::getenv("QB_BENCH_QUICK");
    return quick && *quick && *quick != '0';
}

// `full` iterations, or one in a quick run; QB_BENCH_PAIRS, when set to a
// positive number, says how many instead (the benches that alternate run a
// pair an iteration).
inline int iterations(int full) {
    const char* pairs = std::getenv("QB_BENCH_PAIRS");
    if (pairs && std::atoi(pairs) > 0) return std::atoi(pairs);
    return quick_run() ? 1 : full;
}

// For a bench that leaves the library to pick its number of iterations:
// `Pairs` of them in a quick run, as many as it picks otherwise. It picks by
// this process's own processor time, which hardly moves while a tool runs,
// so a bench of tool runs takes many iterations to fill even a short
// minimum time. Used as ->Apply(qb::bench::quick_pairs<3>).
template <int Pairs>
void quick_pairs(benchmark::internal::Benchmark* bench) {
    if (quick_run()) bench->Iterations(Pairs);
}

}  // namespace qb::bench
