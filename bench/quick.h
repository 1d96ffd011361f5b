#pragma once
// The test command (scripts/test) runs a few benchmarks once each with
// QB_BENCH_QUICK set, to print their ratios against the bare tools in a few
// seconds; run by hand, without it, they measure over their full count.

#include <cstdlib>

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

}  // namespace qb::bench
