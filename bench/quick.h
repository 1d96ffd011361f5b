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

// `full` iterations, or one in a quick run.
inline int iterations(int full) { return quick_run() ? 1 : full; }

}  // namespace qb::bench
