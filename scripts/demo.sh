#!/bin/sh
# The main job: builds the programs and runs the most complete thing that exists today:
# a sample tape made by the tape builder, captured to a DV AVI, and reported on.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${KT_DEMO_BUILD:-$(pwd)/build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_TESTS=OFF -DKT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target kinetape-cli
OUT=${KT_DEMO_OUT:-$(pwd)/demo-out}
mkdir -p "$OUT"
CLI="$BUILD/bin/kinetape-cli"
"$CLI" make-tape --system ntsc --format avi2 \
    --shot "2004-05-06 12:34:56,90" --shot "2004-05-06 12:41:07,60" --shot "2004-05-07 08:00:00,60" \
    --timecode 00:10:00:00 "$OUT/sample_tape.avi"
"$CLI" info "$OUT/sample_tape.avi"
