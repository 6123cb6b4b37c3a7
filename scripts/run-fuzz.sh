#!/bin/sh
# Runs every fuzz target of a fuzz build for a few seconds each, from its seed corpus. An input
# that runs longer than TIMEOUT_EACH seconds is a hang and fails the run, as a crash does.
set -eu
BUILD=$1
SECONDS_EACH=${2:-20}
TIMEOUT_EACH=${3:-10}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
for target in "$BUILD"/bin/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    if [ -d "$ROOT/fuzz/corpus/$name" ]; then
        cp "$ROOT/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    echo "fuzzing $name for ${SECONDS_EACH}s"
    "$target" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT_EACH" -rss_limit_mb=2048 -max_len=400000 "$corpus" \
        >"$corpus.log" 2>&1 || { tail -50 "$corpus.log"; echo "$name failed"; exit 1; }
    rm -rf "$corpus" "$corpus.log"
done
