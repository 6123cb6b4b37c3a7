#!/bin/sh
# The real program under Xvfb on the virtual deck: 再生 is clicked through the X server, the
# preview shows the moving picture (not one colour) and the timecode boxes count; the screenshot
# is kept in the artefacts folder.
# Usage: real_window_play_test.sh PROGRAM KINETAPE-CLI BUILD-REGISTRY ARTIFACTS-DIR
set -eu

# Where the window's parts lie (no window manager: the window sits at 0,0 at its own size).
PLAY_X=307 PLAY_Y=497
PREVIEW=560x380+30+50
TIMECODE=160x24+105+555

if [ "${1:-}" = "--inside" ]; then
    shift
    PROGRAM=$1 WORK=$2 SHOT=$3
    "$PROGRAM" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" &
    pid=$!
    fail() {
        echo "real window play test: $1" >&2
        import -window root "$SHOT" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        exit 1
    }
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kinetape$' | head -n 1) ||
        fail "the window did not appear"
    # Until the window has painted (bounded), then 再生.
    tries=0
    until [ "$(import -window root -crop "$TIMECODE" +repage png:- | convert png:- -format '%k' info:)" -gt 1 ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the window never painted"
        sleep 0.1
    done
    xdotool mousemove --window "$window" "$PLAY_X" "$PLAY_Y" click 1
    # The preview shows a picture: many colours where it was black.
    tries=0
    until [ "$(import -window root -crop "$PREVIEW" +repage png:- | convert png:- -format '%k' info:)" -gt 50 ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 150 ] || fail "the preview shows no picture"
        sleep 0.1
    done
    # The timecode boxes count: their picture changes while the tape plays.
    import -window root -crop "$TIMECODE" +repage "$WORK/tc1.png"
    tries=0
    while :; do
        import -window root -crop "$TIMECODE" +repage "$WORK/tc2.png"
        [ "$(compare -metric AE "$WORK/tc1.png" "$WORK/tc2.png" null: 2>&1 || true)" != 0 ] && break
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the timecode does not advance"
        sleep 0.1
    done
    import -window root "$SHOT"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 0
fi

PROGRAM=$1 CLI=$2 REGISTRY=$3 ARTIFACTS=$4
WORK=$(mktemp -d)
trap '[ -n "${KT_KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
mkdir -p "$ARTIFACTS" "$WORK/runtime" "$WORK/registry" "$WORK/home"
chmod 700 "$WORK/runtime"
cp "$REGISTRY/HKEY_CLASSES_ROOT.txt" "$WORK/registry/"
"$CLI" make-tape --force --system ntsc --type 2 --shot "2004-05-06 12:34:56,20s" \
    "$WORK/tape.avi" >/dev/null
SHOT="$ARTIFACTS/kinetape-playing.png"
rm -f "$SHOT"
LSAN_OPTIONS="suppressions=$(dirname "$0")/../../capture/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" \
    KT_REGISTRY_DIR="$WORK/registry" KT_VIRTUAL_DECK=on KT_VIRTUAL_DECK_TYPE=vcr \
    KT_VIRTUAL_DECK_TAPE="$WORK/tape.avi" KT_VIRTUAL_DECK_FAULTS= \
    xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" --inside "$PROGRAM" "$WORK" "$SHOT"
[ -s "$SHOT" ] || { echo "real window play test: no screenshot" >&2; exit 1; }
echo "playing window screenshot: $SHOT"
