#!/bin/sh
# The main job: builds the programs and runs the most complete thing that exists today:
# a sample tape made by the tape builder, written as a DV AVI Type 2 file, and reported on.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${KT_DEMO_BUILD:-$(pwd)/build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_TESTS=OFF -DKT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target kinetape-cli
OUT=${KT_DEMO_OUT:-$(pwd)/demo-out}
mkdir -p "$OUT"
CLI="$BUILD/bin/kinetape-cli"
# Four shots on one tape: two on one afternoon, a stretch with no recording date, and one the
# next morning; the timecode runs on from 00:10:00:00.
"$CLI" make-tape --force --system ntsc --type 2 --timecode 00:10:00:00 \
    --shot "2004-05-06 12:34:56,3s" \
    --shot "2004-05-06 12:41:07,60" \
    --shot "none,30" \
    --shot "2004-05-07 08:00:00,2s" \
    "$OUT/sample_tape.avi"
"$CLI" info "$OUT/sample_tape.avi"
