#!/bin/sh
# Instruction counts of the classification benchmark with and without PCRE2's
# JIT, under callgrind (one iteration each). Usage: bench/classify_callgrind.sh [build dir]
set -eu
build=${1:-build}
bin="$build/bench/bench_classify"
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for jit in 1 0; do
    valgrind --tool=callgrind --callgrind-out-file="$out/jit$jit.out" \
        "$bin" --benchmark_filter="BM_ClassifySixTracks/jit:$jit\$" --benchmark_min_time=0 \
        >/dev/null 2>"$out/jit$jit.log"
    total=$(callgrind_annotate "$out/jit$jit.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
    echo "jit=$jit instructions=$total"
done
