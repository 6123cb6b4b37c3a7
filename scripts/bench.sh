#!/bin/sh
# Builds the benchmarks (optimised, no sanitizers) and runs each, printing its figures.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${KT_BENCH_BUILD:-$(pwd)/build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKT_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target bench_all
for b in "$BUILD"/bin/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" "$@"
done
