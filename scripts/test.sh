#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# runs the real-thread tier again under ThreadSanitizer, then builds the fuzz targets with clang
# and runs each briefly.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/install-deps.sh

JOBS=$(nproc)
BUILD=${KT_TEST_BUILD:-$ROOT/build-test}
# -O1 with line tables: sanitizer reports keep their stack traces and the build takes half as long
# as an optimised one, which matters on a two-core machine.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DKT_SANITIZE=ON -DKT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$JOBS" --timeout 600

# The real-thread tier again under ThreadSanitizer, in a build of its own that holds only the
# libraries the tier needs and the tier itself.
TSAN=${KT_TSAN_BUILD:-$ROOT/build-tsan}
cmake -S . -B "$TSAN" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DKT_TSAN=ON -DKT_BENCH=OFF >/dev/null
cmake --build "$TSAN" -j "$JOBS" --target realtime_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$TSAN" --output-on-failure --no-tests=error \
    -L realtime -j "$JOBS" --timeout 600

FUZZ=${KT_FUZZ_BUILD:-$ROOT/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKT_FUZZ=ON -DKT_TESTS=OFF -DKT_BENCH=OFF >/dev/null
cmake --build "$FUZZ" -j "$JOBS" --target fuzz_all
scripts/run-fuzz.sh "$FUZZ" "${KT_FUZZ_SECONDS:-20}"
echo "all tests passed"
