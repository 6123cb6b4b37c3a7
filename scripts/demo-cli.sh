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
# The sample tape: four shots on two days, one stretch without a recording date.
scripts/sample-tape.sh "$CLI" "$OUT/sample_tape.avi"
# The deck plays the tape to its end into a Type 2 capture, as the capture window records.
"$CLI" capture --simulated --force --type 2 --tape "$OUT/sample_tape.avi" "$OUT/capture.avi"
"$CLI" info "$OUT/capture.avi"
# The thumbnail catalogue of the capture, as the scene search makes it; prints the page.
echo "Catalogue:"
"$CLI" catalogue "$OUT/capture.avi"
