#!/bin/sh
# The command-line demo: the road of one capture without a window. A sample tape from the tape
# builder is played by the virtual DV deck and captured through the engine as a DV AVI Type 2
# file on the simulated clock, reported on, and catalogued.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${KT_DEMO_BUILD:-$(pwd)/build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_TESTS=OFF -DKT_BENCH=OFF >/dev/null
# The program, and the engine and components it loads by class id (each build registers them
# into the build tree's registry store).
cmake --build "$BUILD" -j "$(nproc)" --target kinetape-cli streva kt_components vauxtap kt_virtual_deck
OUT=${KT_DEMO_OUT:-$(pwd)/demo-out}
mkdir -p "$OUT"
CLI="$BUILD/bin/kinetape-cli"
# Classes from the build tree's store; a virtual deck with no faults configured.
export KT_REGISTRY_DIR="$BUILD/registry"
export KT_VIRTUAL_DECK=on KT_VIRTUAL_DECK_TYPE=vcr KT_VIRTUAL_DECK_FAULTS=
# Four shots on one tape: two on one afternoon, a stretch with no recording date, and one the
# next morning; the timecode runs on from 00:10:00:00.
"$CLI" make-tape --force --system ntsc --type 2 --timecode 00:10:00:00 \
    --shot "2004-05-06 12:34:56,3s" \
    --shot "2004-05-06 12:41:07,60" \
    --shot "none,30" \
    --shot "2004-05-07 08:00:00,2s" \
    "$OUT/sample_tape.avi"
# The deck plays the tape to its end into a Type 2 capture, as the capture window records.
"$CLI" capture --simulated --force --type 2 --tape "$OUT/sample_tape.avi" "$OUT/capture.avi"
"$CLI" info "$OUT/capture.avi"
# The thumbnail catalogue of the capture, as the scene search makes it; prints the page.
echo "Catalogue:"
"$CLI" catalogue "$OUT/capture.avi"
