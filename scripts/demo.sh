#!/bin/sh
# The main job: builds Kinetape and opens its capture window on the virtual DV deck, which plays
# a sample tape from the tape builder. On a desktop the window opens for you to use; on a machine
# without a display the program runs under Xvfb for a short scripted look (a capture of a few
# seconds: output name, キャプチャ, 停止) and a screenshot of the window is saved.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
scripts/install-deps.sh
BUILD=${KT_DEMO_BUILD:-$ROOT/build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_TESTS=OFF -DKT_BENCH=OFF >/dev/null
# The program, the tape builder's command, and the engine, components and virtual deck the
# program loads by class id (each build registers them into the build tree's registry store).
cmake --build "$BUILD" -j "$(nproc)" --target kinetape kinetape-cli streva kt_components vauxtap kt_virtual_deck
OUT=${KT_DEMO_OUT:-$ROOT/demo-out}
mkdir -p "$OUT"
# Classes and settings in the build tree's store; a virtual deck with no faults configured.
export KT_REGISTRY_DIR="$BUILD/registry"
export KT_VIRTUAL_DECK=on KT_VIRTUAL_DECK_TYPE=vcr KT_VIRTUAL_DECK_FAULTS=
# The sample tape: four shots on two days, one stretch without a recording date.
scripts/sample-tape.sh "$BUILD/bin/kinetape-cli" "$OUT/sample_tape.avi" >/dev/null
export KT_VIRTUAL_DECK_TAPE="$OUT/sample_tape.avi"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Kinetape is open on the virtual deck (tape: $KT_VIRTUAL_DECK_TAPE)."
    echo "Type an output name such as $OUT/dv, press キャプチャ, then 停止."
    exec "$BUILD/bin/kinetape"
fi

echo "No display: a short scripted look under Xvfb."
RUNTIME=$(mktemp -d)
trap 'rm -rf "$RUNTIME"' EXIT
chmod 700 "$RUNTIME"
export XDG_RUNTIME_DIR="$RUNTIME"
xvfb-run -a -s "-screen 0 1280x800x24" sh scripts/demo-look.sh "$BUILD/bin/kinetape" "$OUT"
